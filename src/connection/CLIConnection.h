#pragma once

#include <curl/curl.h>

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
#include "TlsCertificateHook.h"

namespace RIDAVIZ {
namespace Client {

class CLICertificate;
class CLICertificateStore;
class Console;
class TransferTraceMask;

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

  // Average rate of the last transfer in bytes per second; 0 when libcurl cannot tell.
  double getUploadSpeed() const;
  double getDownloadSpeed() const;

  // The store's question about a certificate it does not trust: the decision (CertificateDecision)
  // of this connection's certificate policy, asking at the console for the interactive policy.
  static int _validateCert(bool expired, const CLICertificate& certificate, CLIConnection* connection);

  const std::string& getBaseUrl() const { return _baseUrl; }

 private:
  friend struct CliTransfer;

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
  void _setOption(CURLoption option, Value value);

  // The set-up shared by every exchange: header hook, trace hook, fail on HTTP errors,
  // credentials, user agent, certificate hook, redirects and time-outs.
  void _setCommonOptions(const std::string& user, const std::string& password, TransferTraceMask* traceMask);
  void setHeadersHook();
  void setTraceHook(TransferTraceMask* traceMask);

  // Runs the transfer, then throws again what a callback kept that is not a CLIException.
  CURLcode _perform();
  // Inside a callback: keeps the exception being handled for after the transfer.
  void _keepCallbackFailure();

  ExecResult mapCurlErrorToException(CURLcode code, bool successText);
  [[noreturn]] void _throwFallback();
  ExecResult getArrayResponse();
  bool _is_array_error();
  long _responseCode(const char* what);
  static std::string _decodeBase64Value(const std::string& text);

  static size_t _header_hook(char* data, size_t size, size_t count, void* connection);
  static size_t _curlCliWriteCallback(char* data, size_t size, size_t count, void* transfer);
  static int _curlValidateCertificate(const unsigned char* der, int length, void* connection);
  static int traceCurl(CURL* handle, curl_infotype type, char* data, size_t size, void* traceMask);

  CURL* _handle = nullptr;
  std::string _baseUrl;
  std::string _host;
  bool _secured;
  std::unique_ptr<CLICertificateStore> _certificateStore;
  int32_t _sslPolicy;
  uint32_t _timeout;
  bool _silent;
  Console& _console;
  std::optional<Utils::CLIException> _pendingException;
  std::exception_ptr _callbackFailure;
  Protocol::ParameterMap _responseHeaders;
  TlsCertificateHook::Binding _certificateHook;
};

}  // namespace Client
}  // namespace RIDAVIZ
