/*
 * Decides what a finished libcurl exchange means and reads the server's special answers.
 * judgeTransfer maps the facts of one exchange to a verdict: success, a failure with an error code
 * and an optional reason for the user, a fallback, or an array response. arrayResponseOf turns
 * such an answer's status and headers into an ExecResult. RequestGuard decides whether another
 * request may go out, redirectTarget picks a redirect's location, and proxyCredentialSecrets lists
 * a proxy's credentials in each form they may be written in.
 */
#include "ExchangeRules.h"

#include <boost/lexical_cast.hpp>

#include "Base64.h"
#include "CLIException.h"
#include "CLITrace.h"
#include "CLIUrlUtils.h"
#include "ErrorCodes.h"
#include "HttpStatusMap.h"

namespace RIDAVIZ {
namespace Client {

// The reason given wherever a request may have reached the server but its answer never came back.
const char* const kClosedBeforeAnswer = "the connection closed before the answer; the command may have run";

bool RequestGuard::mayRequestAgain() {
  // A first request, or one after an answered request, may go out; otherwise the refusal is
  // recorded in _refused.
  if (_requests == 0 || _answered) return true;
  _refused = true;
  return false;
}

namespace {

TransferVerdict failure(int32_t code, const std::string& trace, const std::string& reason = std::string()) {
  return TransferVerdict{TransferVerdict::Failure, code, reason, trace};
}

TransferVerdict fallback(const std::string& trace, const std::string& reason = std::string()) {
  return TransferVerdict{TransferVerdict::Fallback, 0, reason, trace};
}

std::string codeText(CURLcode code) { return std::to_string(static_cast<int>(code)); }

}  // namespace

TransferVerdict judgeTransfer(const TransferFacts& facts) {
  namespace Code = Utils::ErrorCode;
  // Checked before the libcurl code, so even CURLE_OK becomes this failure.
  if (facts.resendRefused) {
    // Whatever libcurl made of it, the exchange ended on a request the server may have run.
    return failure(
        Code::kGotNothing,
        "The connection closed after a request and before its answer (" + codeText(facts.code) + ")",
        kClosedBeforeAnswer);
  }
  switch (facts.code) {
    case CURLE_OK:
      return TransferVerdict{};
    case CURLE_COULDNT_RESOLVE_HOST:
      return failure(Code::kHostNotResolved, "Failed to resolve remote host address");
    case CURLE_COULDNT_CONNECT:
      return fallback("Failed to connect to server");
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_LOGIN_DENIED:
      return failure(Code::kAccessDenied,
                     "Failed to post request with HTTP error (" + codeText(facts.code) + ")");
    case CURLE_HTTP_RETURNED_ERROR: {
      // Without a status there is nothing to map.
      if (!facts.status) return failure(Code::kUnexpected, "Failed to get the HTTP status");
      std::optional<int32_t> mapped = errorCodeOfHttpStatus(*facts.status);
      const std::string trace = "Request failed with: " + std::to_string(*facts.status);
      // Example: a status that errorCodeOfHttpStatus knows becomes a failure with that code; any
      // other status becomes a fallback traced as "Request failed with: " and the number.
      return mapped ? failure(*mapped, trace) : fallback(trace);
    }
    case CURLE_OPERATION_TIMEDOUT:
      return failure(Code::kTimedOut, "Connection timeout");
    case CURLE_SSL_CONNECT_ERROR:
      // A handshake that ends without an alert from either side was cut by the peer.
      if (!facts.alertSeen)
        return failure(Code::kGotNothing, "Client side got nothing. (Connection closed by remote host)");
      return failure(Code::kSecureConnectFailed, "Failed to establish SSL connestion");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
      // The reason shown to the user is whatever certificate refusal text the facts carry.
      return failure(Code::kCertificateNotTrusted, "Server certificate is not trusted",
                     facts.certificateRefusal);
    case CURLE_GOT_NOTHING:
      return failure(Code::kGotNothing, "Client side got nothing. (Connection closed by remote host)",
                     kClosedBeforeAnswer);
    case CURLE_SSL_ENGINE_INITFAILED:
      return failure(Code::kSslInitFailed, "Internal SSL initialization error");
    default:
      break;
  }
  const std::string trace =
      "Failed to post request with " + codeText(facts.code) + " (" + curl_easy_strerror(facts.code) + ")";
  // For codes not listed above, an unknown status is a failure, and an array error status becomes
  // an array response whatever the libcurl code.
  if (!facts.status) return failure(Code::kUnexpected, trace + "; the HTTP status is unknown");
  if (isArrayErrorStatus(*facts.status)) return TransferVerdict{TransferVerdict::ArrayResponse, 0, {}, trace};
  // A connection reset after the request: as a close, the server may have run it.
  if ((facts.code == CURLE_SEND_ERROR || facts.code == CURLE_RECV_ERROR) && facts.answerLost)
    return fallback(trace, kClosedBeforeAnswer);
  return fallback(trace);
}

namespace {

std::string decodedValue(const std::string& text) {
  // An empty header value decodes to empty text without calling the decoder.
  if (text.empty()) return std::string();
  std::optional<std::string> bytes = Encoding::decodeBase64(text);
  if (!bytes) CLI_THROW(Utils::ErrorCode::kConnectFailed, "Failed to decode " << text);
  // Built from c_str, so the decoded bytes are cut at the first NUL.
  return std::string(bytes->c_str());
}

}  // namespace

ExecResult arrayResponseOf(long status, const Protocol::ParameterMap& headers) {
  auto header = [&headers](const char* name) -> const std::string* {
    // Each name is looked up by its headerKey form, so the map's keys must be in that same form.
    auto found = headers.find(headerKey(name));
    return found == headers.end() ? nullptr : &found->second;
  };
  if (status == kPasswordRequestStatus) {
    // Both headers must be present and non-empty. For SecPasswdRequestConfirmation only its
    // presence matters, not its value.
    for (const char* name : {"SecPasswd", "SecPasswdDescription"}) {
      const std::string* value = header(name);
      if (!value || value->empty())
        CLI_THROW(Utils::ErrorCode::kConnectFailed, "Failed to locate header: " << name);
    }
    return ExecResult::makeSecurePassword(Protocol::ParameterMap(), decodedValue(*header("SecPasswd")),
                                          decodedValue(*header("SecPasswdDescription")),
                                          header("SecPasswdRequestConfirmation") != nullptr);
  }
  if (status == kStorageErrorStatus) {
    const std::string* code = header("ErrorCode");
    if (!code) CLI_THROW(Utils::ErrorCode::kConnectFailed, "Failed to locate required header: ErrorCode");
    const std::string* description = header("ErrorDescription");
    // ErrorCode is required and must be a decimal int; the description is optional and is decoded
    // only when present.
    int value = 0;
    try {
      value = boost::lexical_cast<int>(*code);
    } catch (const boost::bad_lexical_cast& e) {
      CLI_THROW(Utils::ErrorCode::kConnectFailed, "Failed to convert with: " << e.what());
    }
    return ExecResult::makeResult(Protocol::ParameterMap(), value,
                                  description ? decodedValue(*description) : std::string());
  }
  // Any other status is not an array answer.
  CLI_THROW(Utils::ErrorCode::kConnectFailed, "No array error: HTTP " << status);
}

std::optional<std::string> redirectTarget(long status, const std::optional<HeaderLine>& header) {
  // Example: 302 with a Location header gives its value; 200, or a 302 carrying some other header,
  // gives nothing.
  if (status < 300 || status >= 400 || !header || headerKey(header->name) != "location") return std::nullopt;
  return header->value;
}

// Collects, from a proxy URL's user info, the strings that could reveal its credentials: the raw
// user info, the decoded password, and the base64 of "user:password" as HTTP Basic authentication
// carries it.
std::vector<std::string> proxyCredentialSecrets(const std::string& proxy) {
  std::string::size_type start = proxy.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  std::string::size_type end = proxy.find_first_of("/?#", start);
  // The backward search starts where the path, query or fragment begins, so an '@' inside them is
  // not taken as the end of the user info.
  std::string::size_type at = proxy.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return {};
  const std::string userInfo = proxy.substr(start, at - start);
  std::vector<std::string> secrets{userInfo};
  std::string::size_type colon = userInfo.find(':');
  // User info without a colon has no password, so only the raw text is returned.
  if (colon == std::string::npos) return secrets;
  try {
    std::string user = decodeUrlComponent(userInfo.substr(0, colon));
    const std::string password = decodeUrlComponent(userInfo.substr(colon + 1));
    secrets.push_back(password);
    secrets.push_back(Encoding::encodeBase64(user.append(":").append(password)));
  } catch (const Utils::CLIException&) {
    // If percent-decoding fails, the raw password text is kept instead, and no base64 form is
    // added.
    secrets.push_back(userInfo.substr(colon + 1));
  }
  return secrets;
}

}  // namespace Client
}  // namespace RIDAVIZ
