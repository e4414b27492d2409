/*
 * Sends the client's requests over HTTP or HTTPS through one libcurl easy handle, built from the
 * connection's address, port, TLS choice and timeout. doCliExec writes a request and posts it to
 * /tovi/cli with the common options: credentials, redirect limits, header, trace and certificate
 * hooks. It streams the answer into a protocol response and turns that into an ExecResult. libcurl
 * failures are mapped to the client's error codes. HTTP 298 and 299 are read from their headers as
 * a password request or an error result. Exceptions raised inside libcurl callbacks are kept on
 * the connection and rethrown once the transfer has returned.
 */
#include "CLIConnection.h"

#include <sstream>

#include <boost/lexical_cast.hpp>

#include "CLICertificate.h"
#include "CLICertificateDecision.h"
#include "CLICertificateStore.h"
#include "CLIConsole.h"
#include "CLISecuritySettings.h"
#include "CLITrace.h"
#include "CLITransferTrace.h"
#include "CLIUrlUtils.h"
#include "CliProtocolRequest.h"
#include "CliProtocolResponse.h"
#include "DataSink.h"
#include "ProtocolException.h"

#ifndef RIDAVIZ_CLIENT_VERSION
#define RIDAVIZ_CLIENT_VERSION "0.0.0.0"
#endif

namespace RIDAVIZ {
namespace Client {

// What the write callback of a management command needs: where the stream goes, and where a
// failure is kept.
struct CliTransfer {
  CLIConnection* connection;
  Protocol::Response* response;
};

namespace {

const char* const kUserAgent = "TOVI CLI " RIDAVIZ_CLIENT_VERSION;

std::string describe(const Protocol::ProtocolException& e) {
  std::ostringstream text;
  text << "Exception: " << e.getModule() << ":" << e.getLine() << " " << e.getCode() << " (" << e.getMessage()
       << ")";
  return text.str();
}

// The client's code for a failing HTTP status, where it has one of its own.
std::optional<int32_t> errorCodeOfHttpStatus(long status) {
  // Only these statuses have a code of their own. Any other status, 401 for example, gives nullopt
  // and falls back to the generic connect failure.
  switch (status) {
    case 403:
      return Utils::ErrorCode::kAccessDenied;
    case 404:
      return Utils::ErrorCode::kObjectNotFound;
    case 405:
      return Utils::ErrorCode::kMethodNotAllowed;
    case 500:
      return Utils::ErrorCode::kServerInternalError;
    case 503:
      return Utils::ErrorCode::kServerUnavailable;
    case 599:
      return Utils::ErrorCode::kFileExists;
    default:
      return std::nullopt;
  }
}

// Matches every name that begins with "SecPasswd", the name itself included. A name shorter than
// nine bytes never matches.
bool isSecretParameter(const std::string& name) { return name.compare(0, 9, "SecPasswd") == 0; }

// The request body as the trace may show it: which of its bytes are secret values.
std::vector<bool> secretBytesOf(const Protocol::CliRequest& request, const std::string& body) {
  // Finds where secret values land without knowing the encoding. The request is written twice,
  // each secret replaced by a run of 'A' and then of 'B' of its own length, and the bytes that
  // differ are the secret ones. Example: password "xyz" is written as "AAA" and "BBB", so exactly
  // those three positions are marked.
  Protocol::CliRequest first = request;
  Protocol::CliRequest second = request;
  bool anySecret = false;
  for (auto& entry : first.extraIn) {
    if (!isSecretParameter(entry.first)) continue;
    anySecret = true;
    entry.second.assign(entry.second.size(), 'A');
    second.extraIn[entry.first].assign(entry.second.size(), 'B');
  }
  // Without any secret parameter, the mask is one false per body byte.
  if (!anySecret) return std::vector<bool>(body.size(), false);
  std::ostringstream one;
  std::ostringstream two;
  Protocol::writeCliRequest(first, one);
  Protocol::writeCliRequest(second, two);
  return differingBytes(one.str(), two.str());
}

}  // namespace

// The certificate store gets the current security level and a callback that asks _validateCert
// about certificates it does not accept. The hook that leads to the store is installed on the
// handle for each exchange in _setCommonOptions.
CLIConnection::CLIConnection(const ConnectionInfo& info, bool silent, Console& console)
    : _secured(info.secured),
      _sslPolicy(info.sslPolicy),
      _timeout(info.timeout),
      _silent(silent),
      _console(console) {
  CLI_TRACE_SCOPE();
  _certificateStore =
      std::make_unique<CLICertificateStore>(SecuritySettings::getInstance().getSecurityLevel(),
                                            [this](bool expired, const CLICertificate& certificate) {
                                              return _validateCert(expired, certificate, this);
                                            });
  _certificateHook.hook = &CLIConnection::_curlValidateCertificate;
  _certificateHook.context = this;

  // Each connection pairs its own curl_global_init with the curl_global_cleanup in the destructor.
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    CLI_THROW(Utils::ErrorCode::kUnexpected, "Failed to initialize curl");
  }
  _handle = curl_easy_init();
  if (!_handle) {
    // A throwing constructor runs no destructor, so the global initialisation is undone here.
    curl_global_cleanup();
    CLI_THROW(Utils::ErrorCode::kUnexpected, "Failed to create curl handle");
  }
  _baseUrl =
      std::string(info.secured ? "https://" : "http://") + info.address + ":" + std::to_string(info.port);
  _host = info.address;
}

CLIConnection::~CLIConnection() {
  if (_handle) curl_easy_cleanup(_handle);
  curl_global_cleanup();
}

void CLIConnection::_throwSetOptionFailure(CURLoption option, CURLcode code) {
  CLI_THROW(Utils::ErrorCode::kUnexpected,
            "curl_easy_setopt(" << option << ") failed with " << code << " " << curl_easy_strerror(code));
}

void CLIConnection::setHeadersHook() {
  // Emptied for each exchange, so a header of an earlier answer can never be taken for one of this
  // answer.
  _responseHeaders.clear();
  _setOption(CURLOPT_HEADERFUNCTION, &CLIConnection::_header_hook);
  _setOption(CURLOPT_HEADERDATA, this);
}

void CLIConnection::setTraceHook(TransferTraceMask* traceMask) {
  // Verbose output is switched on only while tracing is enabled. `traceMask` may be null, and
  // traceCurl then uses an empty mask.
  if (!KeldDebug::KeldTracer::getInstance()->isEnabled()) return;
  _setOption(CURLOPT_VERBOSE, 1L);
  _setOption(CURLOPT_DEBUGFUNCTION, &CLIConnection::traceCurl);
  _setOption(CURLOPT_DEBUGDATA, traceMask);
}

void CLIConnection::_setCommonOptions(const std::string& user, const std::string& password,
                                      TransferTraceMask* traceMask) {
  setHeadersHook();
  setTraceHook(traceMask);
  // With FAILONERROR, an HTTP status of 400 or more ends the transfer as CURLE_HTTP_RETURNED_ERROR
  // instead of delivering a body.
  _setOption(CURLOPT_FAILONERROR, 1L);
  _setOption(CURLOPT_USERNAME, user.c_str());
  _setOption(CURLOPT_PASSWORD, password.c_str());
  _setOption(CURLOPT_USERAGENT, kUserAgent);
  CURLcode code = TlsCertificateHook::install(_handle, &_certificateHook);
  if (code != CURLE_OK) {
    CLI_THROW(Utils::ErrorCode::kUnexpected, "Installing the certificate hook failed with " << code);
  }
  // Redirects: credentials go to the original host only (libcurl drops them for another host,
  // port or scheme unless told otherwise), and only to HTTP(S); from HTTPS only to HTTPS.
  _setOption(CURLOPT_AUTOREFERER, 1L);
  _setOption(CURLOPT_FOLLOWLOCATION, 1L);
  _setOption(CURLOPT_UNRESTRICTED_AUTH, 0L);
  // At most ten redirects are followed before libcurl gives up.
  _setOption(CURLOPT_MAXREDIRS, 10L);
  _setOption(CURLOPT_REDIR_PROTOCOLS_STR, _secured ? "https" : "http,https");
  // A timeout of 0 keeps libcurl's defaults. Otherwise the same number of seconds bounds both the
  // whole transfer and the connection phase.
  if (_timeout != 0) {
    _setOption(CURLOPT_TIMEOUT, static_cast<long>(_timeout));
    _setOption(CURLOPT_CONNECTTIMEOUT, static_cast<long>(_timeout));
  }
}

// Only a failure that is not a CLIException is rethrown here. It is cleared first, so the next
// transfer starts without it. A kept CLIException waits for _throwFallback.
CURLcode CLIConnection::_perform() {
  CURLcode code = curl_easy_perform(_handle);
  if (_callbackFailure) {
    std::exception_ptr failure = _callbackFailure;
    _callbackFailure = nullptr;
    std::rethrow_exception(failure);
  }
  return code;
}

// Must be called inside a catch block, since it rethrows the exception being handled. The latest
// CLIException replaces any earlier one; of other exceptions only the first is kept.
void CLIConnection::_keepCallbackFailure() {
  try {
    throw;
  } catch (const Utils::CLIException& e) {
    _pendingException = e;
  } catch (...) {
    if (!_callbackFailure) _callbackFailure = std::current_exception();
  }
}

ExecResult CLIConnection::doCliExec(const Protocol::CliRequest& request, const std::string& user,
                                    const std::string& password) {
  CLI_TRACE_SCOPE();
  std::ostringstream stream;
  try {
    Protocol::writeCliRequest(request, stream);
  } catch (const Protocol::ProtocolException& e) {
    CLI_THROW(Utils::ErrorCode::kUnexpected, describe(e));
  }
  // The body must live until the transfer ends, because CURLOPT_POSTFIELDS points into it without
  // copying.
  const std::string body = stream.str();

  std::unique_ptr<TransferTraceMask> traceMask;
  if (KeldDebug::KeldTracer::getInstance()->isEnabled()) {
    traceMask = std::make_unique<TransferTraceMask>();
    traceMask->setRequestBody(body, secretBytesOf(request, body));
    CLI_TRACE_DEBUG("Request: " << traceMask->maskedBody());
  }

  // The response passes the command's data stream to the console as it arrives, on standard output
  // or standard error as the protocol says.
  Protocol::Response response(
      Protocol::DataSink([this](const std::string& text, bool toStdErr) { _console.write(text, toStdErr); }));
  CliTransfer transfer{this, &response};
  const std::string url = _baseUrl + "/tovi/cli";

  ExchangeScope exchange(_handle);
  _setCommonOptions(user, password, traceMask.get());
  _setOption(CURLOPT_POST, 1L);
  _setOption(CURLOPT_POSTFIELDS, body.c_str());
  _setOption(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  _setOption(CURLOPT_URL, url.c_str());
  _setOption(CURLOPT_WRITEFUNCTION, &CLIConnection::_curlCliWriteCallback);
  _setOption(CURLOPT_WRITEDATA, &transfer);
  // Keeps the POST method when a 301 redirect is followed, instead of turning it into a GET.
  _setOption(CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_301));

  try {
    response.beginStream();
    // A failing transfer throws here, before endStream. Only a ProtocolException raised while
    // streaming is turned into kBadResponse.
    mapCurlErrorToException(_perform(), false);
    response.endStream();
  } catch (const Protocol::ProtocolException& e) {
    CLI_THROW(Utils::ErrorCode::kBadResponse, describe(e));
  }

  switch (response.kind()) {
    case Protocol::ResponseKind::Result:
      return ExecResult::makeResult(response.extraOut(), response.code().value_or(0), response.description());
    case Protocol::ResponseKind::Confirmation:
      return ExecResult::makeConfirmation(response.extraOut(), response.confirmDescription(),
                                          response.validInput(), response.context());
    case Protocol::ResponseKind::SecurePassword:
      return ExecResult::makeSecurePassword(response.extraOut(), response.passwordRequestId(),
                                            response.passwordRequestDescription(),
                                            response.passwordConfirmationRequired());
  }
  // Reached only for a kind value outside the three handled above.
  CLI_THROW(Utils::ErrorCode::kBadResponse, "Unknown response kind " << static_cast<int>(response.kind()));
}

// Returning fewer bytes than delivered makes libcurl abort the transfer. An empty delivery, a
// ProtocolException (traced only) and any other exception (kept for rethrow) all end it that way.
size_t CLIConnection::_curlCliWriteCallback(char* data, size_t size, size_t count, void* userData) {
  CliTransfer* transfer = static_cast<CliTransfer*>(userData);
  if (size == 0 || count == 0) return 0;
  size_t bytes = size * count;
  try {
    transfer->response->feed(data, bytes);
    CLI_TRACE_DEBUG("Processed " << bytes << " bytes");
    return bytes;
  } catch (const Protocol::ProtocolException& e) {
    CLI_TRACE_ERROR(describe(e));
  } catch (...) {
    transfer->connection->_keepCallbackFailure();
  }
  return 0;
}

long CLIConnection::_responseCode(const char* what) {
  long status = 0;
  CURLcode code = curl_easy_getinfo(_handle, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) CLI_THROW(Utils::ErrorCode::kUnexpected, what << code);
  return status;
}

// 298 and 299 are the server's statuses for answers carried in headers: a password request and an
// error.
bool CLIConnection::_is_array_error() {
  long status = _responseCode("curl_easy_getinfo failed with ");
  if (status == 298 || status == 299) return true;
  CLI_TRACE_DEBUG("Ignoring response HTTP " << status);
  return false;
}

// Headers are kept only on a 298 or 299 answer. The name is the text before the first colon and
// the value is trimmed of blanks and line ends. Example: "ErrorCode: 42\r\n" stores "42" under
// "ErrorCode". A repeated name keeps its last value.
size_t CLIConnection::_header_hook(char* data, size_t size, size_t count, void* userData) {
  CLIConnection* connection = static_cast<CLIConnection*>(userData);
  if (size == 0 || count == 0) return 0;
  size_t bytes = size * count;
  try {
    if (!connection->_is_array_error()) {
      CLI_TRACE_DEBUG("Ignoring headers");
      return bytes;
    }
    // A header line up to its first NUL, as delivered (with its line end).
    std::string line(data, bytes);
    line.resize(std::char_traits<char>::length(line.c_str()));
    std::string::size_type colon = line.find(':');
    // A line without a colon, with an empty name, or ending right at the colon is skipped.
    // "X:\r\n" passes this test and stores an empty value.
    if (colon == std::string::npos || colon == 0 || colon + 1 == line.size()) {
      CLI_TRACE_WARN("Malformed header: " << line);
      return bytes;
    }
    const char* const blanks = " \t\r\n";
    std::string value = line.substr(colon + 1);
    std::string::size_type first = value.find_first_not_of(blanks);
    value = first == std::string::npos ? std::string()
                                       : value.substr(first, value.find_last_not_of(blanks) - first + 1);
    connection->_responseHeaders[line.substr(0, colon)] = value;
    return bytes;
  } catch (...) {
    connection->_keepCallbackFailure();
  }
  return 0;
}

// The decoded bytes are cut at their first NUL. An empty text gives an empty string without
// decoding.
std::string CLIConnection::_decodeBase64Value(const std::string& text) {
  if (text.empty()) return std::string();
  std::optional<std::string> bytes = decodeBase64(text);
  if (!bytes) CLI_THROW(Utils::ErrorCode::kConnectFailed, "Failed to decode " << text);
  return std::string(bytes->c_str());
}

// A 298 answer needs both SecPasswd and SecPasswdDescription to be non-empty. Confirmation is
// required whenever SecPasswdRequestConfirmation is present, whatever its value.
ExecResult CLIConnection::getArrayResponse() {
  CLI_TRACE_SCOPE();
  long status = _responseCode("curl_easy_getinfo failed with ");
  auto header = [this](const char* name) -> const std::string* {
    auto found = _responseHeaders.find(name);
    return found == _responseHeaders.end() ? nullptr : &found->second;
  };
  if (status == 298) {
    for (const char* name : {"SecPasswd", "SecPasswdDescription"}) {
      const std::string* value = header(name);
      if (!value || value->empty())
        CLI_THROW(Utils::ErrorCode::kConnectFailed, "Failed to locate header: " << name);
    }
    return ExecResult::makeSecurePassword(Protocol::ParameterMap(), _decodeBase64Value(*header("SecPasswd")),
                                          _decodeBase64Value(*header("SecPasswdDescription")),
                                          header("SecPasswdRequestConfirmation") != nullptr);
  }
  // A 299 answer needs an ErrorCode header holding a whole decimal int: "42" gives 42, and "42x"
  // throws kConnectFailed. The description is optional and is empty when absent.
  if (status == 299) {
    const std::string* code = header("ErrorCode");
    if (!code) CLI_THROW(Utils::ErrorCode::kConnectFailed, "Failed to locate required header: ErrorCode");
    const std::string* description = header("ErrorDescription");
    int value = 0;
    try {
      value = boost::lexical_cast<int>(*code);
    } catch (const boost::bad_lexical_cast& e) {
      CLI_THROW(Utils::ErrorCode::kConnectFailed, "Failed to convert with: " << e.what());
    }
    return ExecResult::makeResult(Protocol::ParameterMap(), value,
                                  description ? _decodeBase64Value(*description) : std::string());
  }
  CLI_THROW(Utils::ErrorCode::kConnectFailed, "No array error: HTTP " << status);
}

// Always throws. A CLIException kept from a callback wins over the generic connect failure, and it
// stays kept afterwards.
void CLIConnection::_throwFallback() {
  if (_pendingException) {
    CLI_TRACE_ERROR("Pending exception: " << Utils::formatErrorCode(_pendingException->getCode()));
    throw *_pendingException;
  }
  CLI_THROW(Utils::ErrorCode::kConnectFailed, "Failed to reach the storage system");
}

ExecResult CLIConnection::mapCurlErrorToException(CURLcode code, bool successText) {
  CLI_TRACE_SCOPE();
  switch (code) {
    // Success gives code 0, with the success text only when `successText` asks for it.
    case CURLE_OK:
      return ExecResult::makeResult(Protocol::ParameterMap(), 0,
                                    successText ? "Operation completed successfully." : "");
    case CURLE_COULDNT_RESOLVE_HOST:
      CLI_THROW(Utils::ErrorCode::kHostNotResolved, "Failed to resolve remote host address");
    case CURLE_COULDNT_CONNECT:
      CLI_TRACE_ERROR("Failed to connect to server");
      // _throwFallback never returns, so this case never runs into the next.
      _throwFallback();
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_LOGIN_DENIED:
      CLI_THROW(Utils::ErrorCode::kAccessDenied, "Failed to post request with HTTP error (" << code << ")");
    case CURLE_HTTP_RETURNED_ERROR: {
      CLI_TRACE_ERROR("Failed to post request with CURLE_HTTP_RETURNED_ERROR");
      long status = 0;
      CURLcode infoCode = curl_easy_getinfo(_handle, CURLINFO_RESPONSE_CODE, &status);
      if (infoCode != CURLE_OK) {
        CLI_THROW(Utils::ErrorCode::kUnexpected, "Failed to get httpFailCode with: " << infoCode);
      }
      // Example: 404 throws kObjectNotFound, while 401 has no code of its own and ends in
      // _throwFallback.
      std::optional<int32_t> mapped = errorCodeOfHttpStatus(status);
      if (mapped) CLI_THROW(*mapped, "Request failed with: " << status);
      CLI_TRACE_ERROR("Request failed with: " << status);
      _throwFallback();
    }
    case CURLE_OPERATION_TIMEDOUT:
      CLI_THROW(Utils::ErrorCode::kTimedOut, "Connection timeout");
    case CURLE_SSL_CONNECT_ERROR:
      CLI_THROW(Utils::ErrorCode::kSecureConnectFailed, "Failed to establish SSL connestion");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
      CLI_THROW(Utils::ErrorCode::kCertificateNotTrusted, "Server certificate is not trusted");
    case CURLE_GOT_NOTHING:
      CLI_THROW(Utils::ErrorCode::kGotNothing, "Client side got nothing. (Connection closed by remote host)");
    case CURLE_SSL_ENGINE_INITFAILED:
      CLI_THROW(Utils::ErrorCode::kSslInitFailed, "Internal SSL initialization error");
    // Any other code, such as a write error from a body the callback refused, is checked against
    // the HTTP status. On a 298 or 299 answer the result comes from the headers instead of an
    // exception.
    default:
      CLI_TRACE_ERROR("Failed to post request with " << code << " (" << curl_easy_strerror(code) << ")");
      if (_is_array_error()) {
        CLI_TRACE_ERROR("This was an array error");
        return getArrayResponse();
      }
      _throwFallback();
  }
}

// Returns 1 when the store's validation answers 0, and 2 in every other case. That includes a
// connection without a store (kUnexpected) and an unexpected exception, which is kept for rethrow
// after the transfer.
int CLIConnection::_curlValidateCertificate(const unsigned char* der, int length, void* context) {
  CLIConnection* connection = static_cast<CLIConnection*>(context);
  CLI_TRACE_SCOPE();
  int code = Utils::ErrorCode::kUnexpected;
  try {
    if (connection->_certificateStore) code = connection->_certificateStore->validateCertificate(der, length);
  } catch (const Utils::CLIException& e) {
    code = e.getCode();
  } catch (...) {
    connection->_keepCallbackFailure();
    return 2;
  }
  if (code == 0) {
    CLI_TRACE_DEBUG("Validation succeeded");
    return 1;
  }
  CLI_TRACE_WARN("Validation failed with: " << Utils::formatErrorCode(code));
  return 2;
}

// Prints the certificate's six lines and leaves the decision to the connection's SSL policy, which
// may ask the user through the connection's console.
int CLIConnection::_validateCert(bool expired, const CLICertificate& certificate, CLIConnection* connection) {
  CLI_TRACE_SCOPE();
  std::ostringstream block;
  certificate.print(block);
  return decideUntrustedCertificate(connection->_sslPolicy, expired, block.str(), connection->_console);
}

// Always returns 0, so a trace line that fails is lost but the transfer goes on.
int CLIConnection::traceCurl(CURL*, curl_infotype type, char* data, size_t size, void* userData) {
  try {
    TransferTraceMask* mask = static_cast<TransferTraceMask*>(userData);
    TransferTraceMask none;
    std::string message = (mask ? *mask : none).traceMessage(type, data, size);
    KELD_TRACE("CURL", "DEBUG", message);
  } catch (...) {
    // A trace line that cannot be made is dropped; tracing never changes the transfer.
  }
  return 0;
}

double CLIConnection::getUploadSpeed() const {
  CLI_TRACE_SCOPE();
  return _speed(CURLINFO_SPEED_UPLOAD_T);
}

double CLIConnection::getDownloadSpeed() const {
  CLI_TRACE_SCOPE();
  return _speed(CURLINFO_SPEED_DOWNLOAD_T);
}

// Reports libcurl's average speed in bytes per second, or 0 when libcurl cannot provide it.
double CLIConnection::_speed(CURLINFO info) const {
  curl_off_t speed = 0;
  CURLcode code = curl_easy_getinfo(_handle, info, &speed);
  if (code != CURLE_OK) {
    CLI_TRACE_WARN("curl_easy_getinfo failed with: " << code);
    return 0;
  }
  return static_cast<double>(speed);
}

}  // namespace Client
}  // namespace RIDAVIZ
