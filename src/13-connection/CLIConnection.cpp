#include "CLIConnection.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <sstream>

#include "Base64.h"
#include "CLICertificate.h"
#include "CLICertificateStore.h"
#include "CLIConsole.h"
#include "CLICryptoApi.h"
#include "CLISecuritySettings.h"
#include "CLITrace.h"
#include "CLITransferTrace.h"
#include "CLIUrlUtils.h"
#include "CliProtocolRequest.h"
#include "CliProtocolResponse.h"
#include "DataSink.h"
#include "ExchangeLimits.h"
#include "ExchangeRules.h"
#include "HttpHeaderLine.h"
#include "HttpOrigin.h"
#include "HttpStatusMap.h"
#include "ProtocolException.h"
#include "SecretParameters.h"
#include "ServerTextWriter.h"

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

// Credentials in a proxy variable ("http://user:password@proxy:3128") reach libcurl's own text
// and, as Base64, its Proxy-Authorization header: the trace must show neither.
void registerProxyCredentials() {
  KeldDebug::KeldTracer* tracer = KeldDebug::KeldTracer::getInstance();
  if (!tracer->isEnabled()) return;
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    for (const std::string& secret : proxyCredentialSecrets(value)) tracer->registerSecret(secret);
  }
}

}  // namespace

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

  // A run ends with its process: OpenSSL's exit handler would only free its tables, at about a
  // twentieth of a whole command's instructions. The first initialisation decides this.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    CLI_THROW(Utils::ErrorCode::kUnexpected, "Failed to initialize curl");
  }
  _handle.reset(curl_easy_init());
  if (!_handle) {
    curl_global_cleanup();
    CLI_THROW(Utils::ErrorCode::kUnexpected, "Failed to create curl handle");
  }
  _baseUrl = std::string(info.secured ? "https://" : "http://") + urlHostOf(info.address) + ":" +
             std::to_string(info.port);
  _host = info.address;
  registerProxyCredentials();
}

CLIConnection::~CLIConnection() {
  // The handle goes before the library it belongs to.
  _handle.reset();
  curl_global_cleanup();
}

void CLIConnection::_throwSetOptionFailure(CURLoption option, CURLcode code) {
  CLI_THROW(Utils::ErrorCode::kUnexpected,
            "curl_easy_setopt(" << option << ") failed with " << code << " " << curl_easy_strerror(code));
}

void CLIConnection::setHeadersHook() {
  _responseHeaders.clear();
  _setOption(CURLOPT_HEADERFUNCTION, &CLIConnection::_header_hook);
  _setOption(CURLOPT_HEADERDATA, this);
}

void CLIConnection::setTraceHook(TransferTraceMask* traceMask) {
  if (!KeldDebug::KeldTracer::getInstance()->isEnabled()) return;
  _setOption(CURLOPT_VERBOSE, 1L);
  _setOption(CURLOPT_DEBUGFUNCTION, &CLIConnection::traceCurl);
  _setOption(CURLOPT_DEBUGDATA, traceMask);
}

void CLIConnection::_setCommonOptions(const std::string& user, const std::string& password,
                                      TransferTraceMask* traceMask, bool holdsSecrets) {
  KeldDebug::KeldTracer* tracer = KeldDebug::KeldTracer::getInstance();
  tracer->registerSecret(password);
  // The Authorization header carries the credentials in this form.
  if (!password.empty())
    tracer->registerSecret(Encoding::encodeBase64(std::string(user).append(":").append(password)));
  _exchangeHoldsSecrets = holdsSecrets;
  _requestGuard = RequestGuard();
  _certificateRefusal.clear();
  setHeadersHook();
  setTraceHook(traceMask);
  // The process ignores SIGPIPE for its whole run (prepareStandardStreams), so libcurl need not
  // ignore and restore it around every call, two system calls each time.
  _setOption(CURLOPT_NOSIGNAL, 1L);
  // The protocol is HTTP/1.1: the array answers live in headers whose names it reads as sent.
  _setOption(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  _setOption(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // A connection that waits long for the server (a slow command, a dialogue) is kept alive and a
  // dead peer is noticed.
  _setOption(CURLOPT_TCP_KEEPALIVE, 1L);
  _setOption(CURLOPT_TCP_KEEPIDLE, 120L);
  _setOption(CURLOPT_TCP_KEEPINTVL, 5L);
  _setOption(CURLOPT_FAILONERROR, 1L);
  _setOption(CURLOPT_USERNAME, user.c_str());
  _setOption(CURLOPT_PASSWORD, password.c_str());
  _setOption(CURLOPT_USERAGENT, kUserAgent);
  _setOption(CURLOPT_PREREQFUNCTION, &CLIConnection::_curlPrerequest);
  _setOption(CURLOPT_PREREQDATA, this);
  _setOption(CURLOPT_SOCKOPTFUNCTION, &CLIConnection::_curlNewSocket);
  _setOption(CURLOPT_SOCKOPTDATA, this);
  // A proxy's answer to CONNECT is no answer to a request: it must not reach the header hook,
  // which counts answers for the request guard.
  _setOption(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  CURLcode code = TlsCertificateHook::install(_handle.get(), &_certificateHook);
  if (code != CURLE_OK) {
    CLI_THROW(Utils::ErrorCode::kUnexpected, "Installing the certificate hook failed with " << code);
  }
  // Redirects: credentials go to the original host only (libcurl drops them for another host,
  // port or scheme unless told otherwise), and only to HTTP(S); from HTTPS only to HTTPS. An
  // exchange with password answers follows none to another origin (see the header hook).
  _setOption(CURLOPT_AUTOREFERER, 1L);
  _setOption(CURLOPT_FOLLOWLOCATION, 1L);
  _setOption(CURLOPT_UNRESTRICTED_AUTH, 0L);
  _setOption(CURLOPT_MAXREDIRS, 10L);
  _setOption(CURLOPT_REDIR_PROTOCOLS_STR, _secured ? "https" : "http,https");
  const ExchangeLimits limits = exchangeLimits(_timeout);
  CLI_TRACE_DEBUG("Exchange limits: " << describeExchangeLimits(limits));
  if (limits.timeout != 0) _setOption(CURLOPT_TIMEOUT, limits.timeout);
  if (limits.connectTimeout != 0) _setOption(CURLOPT_CONNECTTIMEOUT, limits.connectTimeout);
  if (limits.lowSpeedLimit != 0) {
    _setOption(CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedLimit);
    _setOption(CURLOPT_LOW_SPEED_TIME, limits.lowSpeedTime);
  }
}

CURLcode CLIConnection::_perform() {
  CURLcode code = curl_easy_perform(_handle.get());
  if (_callbackFailure) {
    std::exception_ptr failure = _callbackFailure;
    _callbackFailure = nullptr;
    std::rethrow_exception(failure);
  }
  return code;
}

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
  const std::string body = stream.str();

  CLI_TRACE_DEBUG("Request: " << body);
  TransferTraceMask traceMask;

  // Declared before the response, so that it ends the text after the response's last piece.
  ServerTextWriter data(_console);
  Protocol::Response response(Protocol::DataSink([&data](std::string_view text, bool) { data.write(text); }));
  CliTransfer transfer{this, &response};
  const std::string url = _baseUrl + "/tovi/cli";

  ExchangeScope exchange(_handle.get());
  _setCommonOptions(user, password, &traceMask, Protocol::holdsSecretParameter(request.extraIn));
  _setOption(CURLOPT_POST, 1L);
  _setOption(CURLOPT_POSTFIELDS, body.c_str());
  _setOption(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  _setOption(CURLOPT_URL, url.c_str());
  _setOption(CURLOPT_WRITEFUNCTION, &CLIConnection::_curlCliWriteCallback);
  _setOption(CURLOPT_WRITEDATA, &transfer);
  _setOption(CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_301));
  if (_abortAsked) {
    _setOption(CURLOPT_XFERINFOFUNCTION, &CLIConnection::_curlAbortCallback);
    _setOption(CURLOPT_XFERINFODATA, this);
    _setOption(CURLOPT_NOPROGRESS, 0L);
  }

  try {
    response.beginStream();
    _requestWentOut = false;
    CURLcode code = _perform();
    long requestSize = 0;
    _requestWentOut =
        curl_easy_getinfo(_handle.get(), CURLINFO_REQUEST_SIZE, &requestSize) != CURLE_OK || requestSize > 0;
    mapCurlErrorToException(code, false);
    response.endStream();
    data.finish();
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
  CLI_THROW(Utils::ErrorCode::kBadResponse, "Unknown response kind " << static_cast<int>(response.kind()));
}

int CLIConnection::_curlAbortCallback(void* connection, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  CLIConnection* self = static_cast<CLIConnection*>(connection);
  if (!self->_abortAsked()) return 0;
  if (!self->_callbackFailure) {
    CLI_TRACE_ERROR("The exchange was interrupted");
    self->_callbackFailure =
        std::make_exception_ptr(Utils::CLIException("", Utils::ErrorCode::kOperationNotCompleted)
                                    .setReason("interrupted; the command may have run"));
  }
  return 1;
}

size_t CLIConnection::_curlCliWriteCallback(char* data, size_t size, size_t count, void* userData) {
  CliTransfer* transfer = static_cast<CliTransfer*>(userData);
  if (size == 0 || count == 0) return 0;
  size_t bytes = size * count;
  try {
    transfer->response->feed(data, bytes);
    CLI_TRACE_DEBUG("Processed " << bytes << " bytes");
    return bytes;
  } catch (const Protocol::ProtocolAnswerTooLarge& e) {
    // Not a broken transfer but an answer the client refuses: malformed, as one after the transfer.
    CLI_TRACE_ERROR(describe(e));
    transfer->connection->_pendingException = Utils::CLIException("", Utils::ErrorCode::kBadResponse);
  } catch (const Protocol::ProtocolException& e) {
    CLI_TRACE_ERROR(describe(e));
  } catch (...) {
    transfer->connection->_keepCallbackFailure();
  }
  return 0;
}

long CLIConnection::_responseCode(const char* what) const {
  long status = 0;
  CURLcode code = curl_easy_getinfo(_handle.get(), CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) CLI_THROW(Utils::ErrorCode::kUnexpected, what << code);
  return status;
}

bool CLIConnection::_is_array_error() const {
  long status = _responseCode("curl_easy_getinfo failed with ");
  if (isArrayErrorStatus(status)) return true;
  CLI_TRACE_DEBUG("Ignoring response HTTP " << status);
  return false;
}

size_t CLIConnection::_header_hook(char* data, size_t size, size_t count, void* userData) {
  CLIConnection* connection = static_cast<CLIConnection*>(userData);
  connection->_requestGuard.answerArrived();
  if (size == 0 || count == 0) return 0;
  size_t bytes = size * count;
  try {
    long status = connection->_responseCode("curl_easy_getinfo failed with ");
    std::optional<HeaderLine> header = parseHeaderLine(data, bytes);
    std::optional<std::string> target =
        connection->_exchangeHoldsSecrets ? redirectTarget(status, header) : std::nullopt;
    if (target && connection->_redirectLeavesOrigin(*target)) {
      connection->_pendingException = Utils::CLIException("", Utils::ErrorCode::kConnectFailed);
      CLI_TRACE_ERROR("Not following a redirect to another origin with password answers: " << *target);
      return 0;
    }
    if (!isArrayErrorStatus(status)) {
      CLI_TRACE_DEBUG("Ignoring response HTTP " << status);
      CLI_TRACE_DEBUG("Ignoring headers");
      return bytes;
    }
    if (!header) {
      CLI_TRACE_WARN("Malformed header: " << std::string(data, bytes));
      return bytes;
    }
    connection->_responseHeaders[headerKey(header->name)] = header->value;
    return bytes;
  } catch (...) {
    connection->_keepCallbackFailure();
  }
  return 0;
}

bool CLIConnection::_mayRequestAgain(const char* what) {
  if (_requestGuard.mayRequestAgain()) return true;
  try {
    CLI_TRACE_ERROR("Refusing " << what << " for request " << _requestGuard.requests() + 1
                                << " of the exchange: the last one got no answer");
  } catch (...) {
    // The refusal stands without its trace line.
  }
  return false;
}

int CLIConnection::_curlPrerequest(void* userData, char*, char*, int, int) {
  CLIConnection* connection = static_cast<CLIConnection*>(userData);
  if (!connection->_mayRequestAgain("to send")) return CURL_PREREQFUNC_ABORT;
  connection->_requestGuard.requestSent();
  return CURL_PREREQFUNC_OK;
}

int CLIConnection::_curlNewSocket(void* userData, curl_socket_t, curlsocktype) {
  CLIConnection* connection = static_cast<CLIConnection*>(userData);
  return connection->_mayRequestAgain("a new connection") ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
}

bool CLIConnection::_redirectLeavesOrigin(const std::string& location) {
  char* current = nullptr;
  if (curl_easy_getinfo(_handle.get(), CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || !current) return true;
  return !isSameOrigin(_baseUrl, current, location);
}

ExecResult CLIConnection::getArrayResponse() {
  CLI_TRACE_SCOPE();
  return arrayResponseOf(_responseCode("curl_easy_getinfo failed with "), _responseHeaders);
}

ExecResult CLIConnection::mapCurlErrorToException(CURLcode code, bool successText) {
  CLI_TRACE_SCOPE();
  TransferFacts facts;
  facts.code = code;
  long status = 0;
  if (curl_easy_getinfo(_handle.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) facts.status = status;
  facts.resendRefused = _requestGuard.resendRefused();
  facts.answerLost = _requestGuard.answerLost();
  facts.alertSeen = _certificateHook.alertSeen;
  facts.certificateRefusal = _certificateRefusal;
  if ((code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CERTPROBLEM) &&
      !_certificateHook.weakCertificate.empty())
    CLI_TRACE_ERROR(_certificateHook.weakCertificate);
  const TransferVerdict verdict = judgeTransfer(facts);
  if (!verdict.trace.empty()) CLI_TRACE_ERROR(verdict.trace);
  switch (verdict.kind) {
    case TransferVerdict::Success:
      return ExecResult::makeResult(Protocol::ParameterMap(), 0,
                                    successText ? "Operation completed successfully." : "");
    case TransferVerdict::ArrayResponse:
      return getArrayResponse();
    case TransferVerdict::Failure:
      throw Utils::CLIException("", verdict.code).setReason(verdict.reason);
    case TransferVerdict::Fallback:
      break;
  }
  Utils::CLIException failure("", Utils::ErrorCode::kConnectFailed);
  if (_pendingException) {
    CLI_TRACE_ERROR("Pending exception: " << Utils::formatErrorCode(_pendingException->getCode()));
    failure = *_pendingException;
  } else {
    CLI_TRACE_ERROR("Failed to reach the storage system");
  }
  if (!verdict.reason.empty()) failure.setReason(verdict.reason);
  throw failure;
}

int CLIConnection::_curlValidateCertificate(const unsigned char* der, int length, void* context) {
  CLIConnection* connection = static_cast<CLIConnection*>(context);
  CLI_TRACE_SCOPE();
  try {
    const int code =
        connection->_dialogueConsole != nullptr && der != nullptr && length > 0
            ? connection->_judgeCertificateAgain(std::string(reinterpret_cast<const char*>(der), length))
            : connection->_judgeCertificate(der, length);
    if (code == 0) {
      CLI_TRACE_DEBUG("Validation succeeded");
      return 1;
    }
    CLI_TRACE_WARN("Validation failed with: " << Utils::formatErrorCode(code));
  } catch (...) {
    connection->_keepCallbackFailure();
  }
  return 2;
}

int CLIConnection::_judgeCertificate(const unsigned char* der, int length) {
  try {
    return _certificateStore ? _certificateStore->validateCertificate(der, length)
                             : Utils::ErrorCode::kUnexpected;
  } catch (const Utils::CLIException& e) {
    return e.getCode();
  }
}

int CLIConnection::_judgeCertificateAgain(const std::string& der) {
  const std::string fingerprint = Crypto::getSha256Fingerprint(der);
  switch (judgeRememberedCertificate(_pinnedFingerprints, fingerprint, _certificates.recall(der))) {
    case RememberedVerdict::Accept:
      CLI_TRACE_DEBUG("A pinned certificate, or one accepted for this connection again");
      return 0;
    case RememberedVerdict::Refuse:
      CLI_TRACE_ERROR("A certificate not pinned, or rejected for this connection again: " << fingerprint);
      _certificateRefusal = refusedCertificateReason(fingerprint);
      return Utils::ErrorCode::kCertificateNotTrusted;
    case RememberedVerdict::Ask:
      break;
  }
  const std::optional<std::string> replaced = _certificates.replaced(der);
  _replacedFingerprint = replaced ? Crypto::getSha256Fingerprint(*replaced) : std::string();
  _certificateAsked = false;
  const int code =
      _judgeCertificate(reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
  _replacedFingerprint.clear();
  if (code == 0) {
    _certificates.accept(der);
  } else if (code == Utils::ErrorCode::kCertificateNotTrusted) {
    _certificates.reject(der);
    if (!_certificateAsked) _certificateRefusal = refusedCertificateReason(fingerprint);
  }
  return code;
}

int CLIConnection::_validateCert(bool expired, const CLICertificate& certificate, CLIConnection* connection) {
  CLI_TRACE_SCOPE();
  std::ostringstream block;
  certificate.print(block);
  Console& console = connection->_dialogueConsole ? *connection->_dialogueConsole : connection->_console;
  if (connection->_sslPolicy == CP_INTERACTIVE && connection->_dialogueConsole) {
    if (!connection->_replacedFingerprint.empty())
      console.write(certificateChangedText(connection->_replacedFingerprint, certificate.getFingerprint()));
    connection->_certificateAsked = connection->_dialogueAnswerable;
  }
  return decideUntrustedCertificate(connection->_sslPolicy, expired, block.str(), console);
}

void CLIConnection::useForManyCommands(Console& dialogueConsole, bool answerable,
                                       const std::vector<std::string>& pinnedFingerprints) {
  _dialogueConsole = &dialogueConsole;
  _dialogueAnswerable = answerable;
  _pinnedFingerprints = pinnedFingerprints;
}

int CLIConnection::traceCurl(CURL*, curl_infotype type, char* data, size_t size, void* userData) {
  try {
    const TransferTraceMask* mask = static_cast<const TransferTraceMask*>(userData);
    std::string message =
        mask ? mask->traceMessage(type, data, size) : TransferTraceMask().traceMessage(type, data, size);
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

std::string CLIConnection::_effectiveUrl() {
  char* url = nullptr;
  CURLcode code = curl_easy_getinfo(_handle.get(), CURLINFO_EFFECTIVE_URL, &url);
  if (code != CURLE_OK) CLI_THROW(Utils::ErrorCode::kUnexpected, "Failed to get effective URL: " << code);
  if (!url) CLI_THROW(Utils::ErrorCode::kUnexpected, "Effective URL is set to NULL");
  return url;
}

double CLIConnection::_speed(CURLINFO info) const {
  curl_off_t speed = 0;
  CURLcode code = curl_easy_getinfo(_handle.get(), info, &speed);
  if (code != CURLE_OK) {
    CLI_TRACE_WARN("curl_easy_getinfo failed with: " << code);
    return 0;
  }
  return static_cast<double>(speed);
}

}  // namespace Client
}  // namespace RIDAVIZ
