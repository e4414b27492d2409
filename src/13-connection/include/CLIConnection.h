#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CLICertificateDecision.h"
#include "CLIConnectionInfo.h"
#include "CLIException.h"
#include "CLIExecResult.h"
#include "CliRequest.h"
#include "ExchangeRules.h"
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
  // rather than the one of the answers' text, and every certificate decided for this connection
  // keeps its decision when a reconnection presents it byte for byte (CertificateMemory): accepted
  // again, or rejected again without a question. Any other certificate goes through the store and
  // the policy again; before a question about it the console shows that the certificate in use
  // changed. With `pinnedFingerprints` (getSha256Fingerprint's form) the server's certificate must
  // have one of them, and nothing else decides: neither the store nor the policy is asked, nothing
  // is stored. A refusal that was not the answer to a question at `dialogueConsole` (no terminal,
  // the policy, a pin, or an earlier rejection) gives its failure the reason naming the
  // certificate's fingerprint (refusedCertificateReason). `answerable`: the console can take
  // answers. startCommand() forgets the failure an earlier command left pending.
  void useForManyCommands(Console& dialogueConsole, bool answerable = true,
                          const std::vector<std::string>& pinnedFingerprints = {});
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

  // The result of a finished transfer (judgeTransfer); throws CLIException for a failure.
  ExecResult mapCurlErrorToException(CURLcode code, bool successText);
  ExecResult getArrayResponse();
  bool _is_array_error() const;
  long _responseCode(const char* what) const;
  double _speed(CURLINFO info) const;
  // The URL of the running transfer after redirects. Throws CLIException 0x1000002 when libcurl
  // has none.
  std::string _effectiveUrl();

  static size_t _header_hook(char* data, size_t size, size_t count, void* connection);
  // Called by libcurl before every request of an exchange (the first one, one after a redirect,
  // and one libcurl would send again on a new connection): refuses a request that no answer
  // preceded since the exchange's last request.
  static int _curlPrerequest(void* connection, char* remoteAddress, char* localAddress, int remotePort,
                             int localPort);
  // Called by libcurl for every new socket, before it connects: refuses the new connection of a
  // request libcurl would send again (no answer since the exchange's last request), so that not
  // even its handshake happens.
  static int _curlNewSocket(void* connection, curl_socket_t socket, curlsocktype purpose);
  // Whether the exchange may send another request: none was sent yet, or an answer followed the
  // last one. Notes the refusal when not.
  bool _mayRequestAgain(const char* what);
  static size_t _curlCliWriteCallback(char* data, size_t size, size_t count, void* transfer);
  static int _curlValidateCertificate(const unsigned char* der, int length, void* connection);
  // The store's verdict on a server certificate: 0 to accept, else the failure's code.
  int _judgeCertificate(const unsigned char* der, int length);
  // The same for a connection that serves many commands: its pins, then what it remembers, then
  // the store.
  int _judgeCertificateAgain(const std::string& der);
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
  // Set for a connection that serves many commands: its questions go here, and it remembers the
  // certificates it decided.
  Console* _dialogueConsole = nullptr;
  bool _dialogueAnswerable = false;
  std::vector<std::string> _pinnedFingerprints;
  CertificateMemory _certificates;
  // During a handshake of such a connection: the fingerprint of the certificate in use when the
  // server presents another one (empty otherwise), and whether a question about it was answered.
  std::string _replacedFingerprint;
  bool _certificateAsked = false;
  // Why the current exchange's server certificate was refused, for the user; empty when nobody
  // needs telling.
  std::string _certificateRefusal;
  std::optional<Utils::CLIException> _pendingException;
  // The exchange carries password answers (in its body or its query): it must not follow a
  // redirect to another origin.
  bool _exchangeHoldsSecrets = false;
  std::exception_ptr _callbackFailure;
  // The requests of the current exchange (the no-resend rule).
  RequestGuard _requestGuard;
  bool (*_abortAsked)() = nullptr;
  bool _requestWentOut = false;
  Protocol::ParameterMap _responseHeaders;
  TlsCertificateHook::Binding _certificateHook;
  ProgressLine _progress;
};

}  // namespace Client
}  // namespace RIDAVIZ
