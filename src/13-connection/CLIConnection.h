#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "CLIConnectionInfo.h"
#include "CLIException.h"
#include "CLIExecResult.h"
#include "CliRequest.h"
#include "ParameterMap.h"
#include "ProgressLine.h"
#include "TlsCertificateHook.h"

namespace RIDAVIZ {
namespace Client {

class CLICertificate;
class CLICertificateStore;
class Console;
class DownloadSwitch;
class TransferTraceMask;
class UploadSwitch;

// The client's door to the storage system: one libcurl easy handle for the whole run, so that the
// exchanges of a dialogue reuse the open connection. Every exchange starts from the library's
// defaults (the handle is reset on every way out of an exchange); the connection cache, the TLS
// session cache, the pending exception and the certificate store survive between exchanges.
//
// No exception ever unwinds through libcurl: a callback keeps it and aborts the transfer. A
// CLIException becomes the pending exception (thrown when the failed transfer is mapped, and by
// every later failed transfer); any other exception is thrown again once the transfer returned.
class CLIConnection {
 public:
  // Opens the trusted certificate store with the machine's security level; its failures pass on.
  // Throws CLIException 0x1000002 when the transfer library cannot be set up. Dialogues (the
  // certificate question) and the "DATA" text of answers go to `console`.
  CLIConnection(const ConnectionInfo& info, bool silent, Console& console);
  ~CLIConnection();

  CLIConnection(const CLIConnection&) = delete;
  CLIConnection& operator=(const CLIConnection&) = delete;

  // Runs one management command: POSTs the request to "/tovi/cli" and prints the "DATA" text of
  // the answer while it arrives. Throws CLIException for every failure.
  ExecResult doCliExec(const Protocol::CliRequest& request, const std::string& user,
                       const std::string& password);

  // Sends the switch's file with PUT to "/tovi/upload/<target>" (target, action and parameters in
  // the query), showing a progress line unless silent, then prints the server's reply; the help
  // forms print the server's help text. A 298 or 299 answer gives its array response.
  ExecResult doUploadExec(const Protocol::ParameterMap& parameters, const std::string& user,
                          const std::string& password, const UploadSwitch& uploadSwitch);

  // Receives "/tovi/download/<target>" into the switch's file, or into the server-named file of
  // its directory, showing a progress line unless silent; the help forms print the server's help
  // text. A 298 or 299 answer gives its array response.
  ExecResult doDownloadExec(const Protocol::ParameterMap& parameters, const std::string& user,
                            const std::string& password, const DownloadSwitch& downloadSwitch);

  // For a connection that serves many commands: the certificate question goes to `console`
  // rather than the one of the answers' text; the first certificate decided for this connection
  // is accepted again without asking when a reconnection presents it byte for byte (any other
  // goes through the policy again); and startCommand() forgets the failure an earlier command
  // left pending.
  void useForManyCommands(Console& dialogueConsole);
  void startCommand() { _pendingException.reset(); }
  // For a connection that serves many commands: a management command's exchange ends at once,
  // however far it got, once `abortAsked` returns true (asked whenever the transfer library looks
  // at its progress, which a signal that interrupts its wait makes it do); the command then fails
  // with CLIException 0x4 and the reason "interrupted; the command may have run".
  void abortExchangesWhen(bool (*abortAsked)()) { _abortAsked = abortAsked; }
  // Whether the last management command's exchange sent its request (false when it failed
  // while connecting, in the TLS handshake or at the certificate).
  bool requestWentOut() const { return _requestWentOut; }

  // Average rate of the last transfer in bytes per second; 0 when libcurl cannot tell.
  double getUploadSpeed() const;
  double getDownloadSpeed() const;

  // The store's question about a certificate it does not trust: the decision (CertificateDecision)
  // of this connection's certificate policy, asking at the console for the interactive policy.
  static int _validateCert(bool expired, const CLICertificate& certificate, CLIConnection* connection);

 private:
  // Resets the handle when an exchange is left, however it is left.
  class ExchangeScope {
   public:
    explicit ExchangeScope(CURL* handle) : _handle(handle) {}
    ~ExchangeScope() { curl_easy_reset(_handle); }
    ExchangeScope(const ExchangeScope&) = delete;
    ExchangeScope& operator=(const ExchangeScope&) = delete;

   private:
    CURL* _handle;
  };

  template <typename Value>
  void _setOption(CURLoption option, Value value) {
    CURLcode code = curl_easy_setopt(_handle.get(), option, value);
    if (code != CURLE_OK) _throwSetOptionFailure(option, code);
  }
  [[noreturn]] static void _throwSetOptionFailure(CURLoption option, CURLcode code);

  // The set-up shared by every exchange: header hook, trace hook, fail on HTTP errors,
  // credentials, user agent, certificate hook, redirects, time-outs and the inactivity limit.
  void _setCommonOptions(const std::string& user, const std::string& password, TransferTraceMask* traceMask,
                         bool holdsSecrets);
  void setHeadersHook();
  void setTraceHook(TransferTraceMask* traceMask);

  // Runs the transfer, then throws again what a callback kept that is not a CLIException.
  CURLcode _perform();
  // Inside a callback: keeps the exception being handled for after the transfer.
  void _keepCallbackFailure();
  // Inside the header callback of a redirect: whether following `location` would take the
  // exchange's password answers to another scheme, host or port.
  bool _redirectLeavesOrigin(const std::string& location);

  ExecResult mapCurlErrorToException(CURLcode code, bool successText);
  [[noreturn]] void _throwFallback();
  ExecResult getArrayResponse();
  bool _is_array_error() const;
  long _responseCode(const char* what) const;
  double _speed(CURLINFO info) const;
  // The URL of the running transfer after redirects. Throws CLIException 0x1000002 when libcurl
  // has none.
  std::string _effectiveUrl();
  static std::string _decodeBase64Value(const std::string& text);

  static size_t _header_hook(char* data, size_t size, size_t count, void* connection);
  static size_t _curlCliWriteCallback(char* data, size_t size, size_t count, void* transfer);
  static int _curlValidateCertificate(const unsigned char* der, int length, void* connection);
  // Help forms of the transfer switches: the server's text goes to standard output, unchanged
  // unless it is a terminal (ServerTextWriter).
  ExecResult _runHelpRequest(const std::string& url);
  // A new transfer's progress: no line written yet, the first refresh due at once.
  void _startProgress(curl_xferinfo_callback callback, ProgressLine::Direction direction);
  // A refresh of the progress line when one is due (never when silent).
  void _refreshProgress(double done, double total, bool upload);
  // After a transfer: the final progress line (on success) and the line end.
  void _finishProgress(bool succeeded, double size, bool upload);

  static size_t _curlHelpWriteCallback(char* data, size_t size, size_t count, void* connection);
  static size_t _curlUploadReadCallback(char* buffer, size_t size, size_t count, void* source);
  static size_t _curlUploadWriteDataCallback(char* data, size_t size, size_t count, void* reply);
  static size_t _curlDownloadWriteDataCallback(char* data, size_t size, size_t count, void* sink);
  static int _curlUploadProgressCallback(void* connection, curl_off_t downloadTotal, curl_off_t downloadDone,
                                         curl_off_t uploadTotal, curl_off_t uploadDone);
  static int _curlDownloadProgressCallback(void* connection, curl_off_t downloadTotal,
                                           curl_off_t downloadDone, curl_off_t uploadTotal,
                                           curl_off_t uploadDone);
  static int traceCurl(CURL* handle, curl_infotype type, char* data, size_t size, void* traceMask);
  static int _curlAbortCallback(void* connection, curl_off_t downloadTotal, curl_off_t downloadDone,
                                curl_off_t uploadTotal, curl_off_t uploadDone);

  struct EasyHandleCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  std::unique_ptr<CURL, EasyHandleCleanup> _handle;
  std::string _baseUrl;
  std::string _host;
  bool _secured;
  std::unique_ptr<CLICertificateStore> _certificateStore;
  int32_t _sslPolicy;
  uint32_t _timeout;
  bool _silent;
  Console& _console;
  // Set for a connection that serves many commands: its questions go here, and it keeps the first
  // certificate it decided in _decidedCertificate.
  Console* _dialogueConsole = nullptr;
  std::optional<std::string> _decidedCertificate;
  std::optional<Utils::CLIException> _pendingException;
  // The exchange carries password answers (in its body or its query): it must not follow a
  // redirect to another origin.
  bool _exchangeHoldsSecrets = false;
  std::exception_ptr _callbackFailure;
  bool (*_abortAsked)() = nullptr;
  bool _requestWentOut = false;
  Protocol::ParameterMap _responseHeaders;
  TlsCertificateHook::Binding _certificateHook;
  ProgressLine _progress;
};

}  // namespace Client
}  // namespace RIDAVIZ
