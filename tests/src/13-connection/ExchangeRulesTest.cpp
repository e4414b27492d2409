#include "ExchangeRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodeOf.h"
#include "ErrorCodes.h"

using namespace RIDAVIZ::Client;
using RIDAVIZ::Testing::codeOf;
namespace ErrorCode = RIDAVIZ::Utils::ErrorCode;

namespace {

const std::optional<long> kNoStatus;

TransferFacts facts(CURLcode code, std::optional<long> status, bool resendRefused = false,
                    bool answerLost = false, bool alertSeen = false,
                    const std::string& certificateRefusal = std::string()) {
  TransferFacts result;
  result.code = code;
  result.status = status;
  result.resendRefused = resendRefused;
  result.answerLost = answerLost;
  result.alertSeen = alertSeen;
  result.certificateRefusal = certificateRefusal;
  return result;
}

const int32_t kAnswer = -1;

}  // namespace

// Each row: the facts a transfer left, and what the client makes of them.
TEST(ExchangeRules, TransferOutcomes) {
  const std::string refusal = "the server's certificate AB:CD is not trusted";
  struct Case {
    const char* what;
    TransferFacts facts;
    TransferVerdict::Kind kind;
    int32_t code;
    std::string reason;
  } cases[] = {
      {"success", facts(CURLE_OK, 200L), TransferVerdict::Success, 0, ""},
      {"success, status unknown", facts(CURLE_OK, kNoStatus), TransferVerdict::Success, 0, ""},
      {"refused resend wins over success", facts(CURLE_OK, 200L, true), TransferVerdict::Failure,
       ErrorCode::kGotNothing, kClosedBeforeAnswer},
      {"refused resend wins over any failure", facts(CURLE_COULDNT_CONNECT, 0L, true),
       TransferVerdict::Failure, ErrorCode::kGotNothing, kClosedBeforeAnswer},
      {"host not resolved", facts(CURLE_COULDNT_RESOLVE_HOST, 0L), TransferVerdict::Failure,
       ErrorCode::kHostNotResolved, ""},
      {"connect failed", facts(CURLE_COULDNT_CONNECT, 0L), TransferVerdict::Fallback, 0, ""},
      {"remote access denied", facts(CURLE_REMOTE_ACCESS_DENIED, 0L), TransferVerdict::Failure,
       ErrorCode::kAccessDenied, ""},
      {"login denied", facts(CURLE_LOGIN_DENIED, 401L), TransferVerdict::Failure, ErrorCode::kAccessDenied,
       ""},
      {"HTTP 403", facts(CURLE_HTTP_RETURNED_ERROR, 403L), TransferVerdict::Failure, ErrorCode::kAccessDenied,
       ""},
      {"HTTP 404", facts(CURLE_HTTP_RETURNED_ERROR, 404L), TransferVerdict::Failure,
       ErrorCode::kObjectNotFound, ""},
      {"HTTP 503", facts(CURLE_HTTP_RETURNED_ERROR, 503L), TransferVerdict::Failure,
       ErrorCode::kServerUnavailable, ""},
      {"HTTP 599", facts(CURLE_HTTP_RETURNED_ERROR, 599L), TransferVerdict::Failure, ErrorCode::kFileExists,
       ""},
      {"HTTP 400 has no code of its own", facts(CURLE_HTTP_RETURNED_ERROR, 400L), TransferVerdict::Fallback,
       0, ""},
      {"HTTP error, status unknown", facts(CURLE_HTTP_RETURNED_ERROR, kNoStatus), TransferVerdict::Failure,
       ErrorCode::kUnexpected, ""},
      {"time-out", facts(CURLE_OPERATION_TIMEDOUT, 0L), TransferVerdict::Failure, ErrorCode::kTimedOut, ""},
      {"handshake cut without an alert", facts(CURLE_SSL_CONNECT_ERROR, 0L), TransferVerdict::Failure,
       ErrorCode::kGotNothing, ""},
      {"handshake ended by an alert", facts(CURLE_SSL_CONNECT_ERROR, 0L, false, false, true),
       TransferVerdict::Failure, ErrorCode::kSecureConnectFailed, ""},
      {"certificate refused", facts(CURLE_PEER_FAILED_VERIFICATION, 0L, false, false, false, refusal),
       TransferVerdict::Failure, ErrorCode::kCertificateNotTrusted, refusal},
      {"certificate problem, nobody to tell", facts(CURLE_SSL_CERTPROBLEM, 0L), TransferVerdict::Failure,
       ErrorCode::kCertificateNotTrusted, ""},
      {"got nothing", facts(CURLE_GOT_NOTHING, 0L), TransferVerdict::Failure, ErrorCode::kGotNothing,
       kClosedBeforeAnswer},
      {"TLS engine", facts(CURLE_SSL_ENGINE_INITFAILED, 0L), TransferVerdict::Failure,
       ErrorCode::kSslInitFailed, ""},
      {"password request in headers", facts(CURLE_WRITE_ERROR, 298L), TransferVerdict::ArrayResponse, 0, ""},
      {"storage error in headers", facts(CURLE_ABORTED_BY_CALLBACK, 299L), TransferVerdict::ArrayResponse, 0,
       ""},
      {"other failure, status unknown", facts(CURLE_WRITE_ERROR, kNoStatus), TransferVerdict::Failure,
       ErrorCode::kUnexpected, ""},
      {"reset after the request", facts(CURLE_RECV_ERROR, 0L, false, true), TransferVerdict::Fallback, 0,
       kClosedBeforeAnswer},
      {"send failed after the request", facts(CURLE_SEND_ERROR, 0L, false, true), TransferVerdict::Fallback,
       0, kClosedBeforeAnswer},
      {"reset after an answer", facts(CURLE_RECV_ERROR, 200L), TransferVerdict::Fallback, 0, ""},
      {"write refused after the request", facts(CURLE_WRITE_ERROR, 0L, false, true),
       TransferVerdict::Fallback, 0, ""},
      {"array status beats a lost answer", facts(CURLE_RECV_ERROR, 299L, false, true),
       TransferVerdict::ArrayResponse, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TransferVerdict verdict = judgeTransfer(c.facts);
    EXPECT_EQ(verdict.kind, c.kind);
    EXPECT_EQ(verdict.code, c.code);
    EXPECT_EQ(verdict.reason, c.reason);
    EXPECT_EQ(verdict.trace.empty(), c.kind == TransferVerdict::Success);
  }
}

// The no-resend rule over sequences of events: 'r' a request goes (when allowed), 'a' an answer
// line arrives; the expected text says for each 'r' whether it was allowed.
TEST(ExchangeRules, NoRequestGoesAgainWithoutAnAnswer) {
  struct Case {
    const char* events;
    const char* allowed;
    bool refused;
    bool answerLost;
  } cases[] = {
      {"", "", false, false},      {"r", "y", false, true},    {"ra", "y", false, false},
      {"rr", "yn", true, true},    {"rar", "yy", false, true}, {"rara", "yy", false, false},
      {"rarr", "yyn", true, true}, {"rrr", "ynn", true, true}, {"aar", "y", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events);
    RequestGuard guard;
    std::string allowed;
    for (const char* e = c.events; *e; ++e) {
      if (*e == 'a') {
        guard.answerArrived();
        continue;
      }
      const bool may = guard.mayRequestAgain();
      allowed += may ? 'y' : 'n';
      if (may) guard.requestSent();
    }
    EXPECT_EQ(allowed, c.allowed);
    EXPECT_EQ(guard.resendRefused(), c.refused);
    EXPECT_EQ(guard.answerLost(), c.answerLost);
  }
}

TEST(ExchangeRules, AnswersCarriedInHeaders) {
  struct Case {
    const char* what;
    long status;
    RIDAVIZ::Protocol::ParameterMap headers;
    int32_t failure;  // kAnswer: an answer
    ExecResult::Kind kind;
    int32_t code;
    std::string text;  // the result's description or the password request's message
  } cases[] = {
      {"password request",
       298,
       {{"secpasswd", "UmVxNw=="}, {"secpasswddescription", "UGFzc3dvcmQgZm9yIHRoZSBrZXk6"}},
       kAnswer,
       ExecResult::SecurePassword,
       0,
       "Password for the key:"},
      {"password request without its id",
       298,
       {{"secpasswddescription", "UmVxNw=="}},
       ErrorCode::kConnectFailed,
       ExecResult::Result,
       0,
       ""},
      {"password request with an empty description",
       298,
       {{"secpasswd", "UmVxNw=="}, {"secpasswddescription", ""}},
       ErrorCode::kConnectFailed,
       ExecResult::Result,
       0,
       ""},
      {"password request, not Base64",
       298,
       {{"secpasswd", "UmVxNw=="}, {"secpasswddescription", "***"}},
       ErrorCode::kConnectFailed,
       ExecResult::Result,
       0,
       ""},
      {"storage error",
       299,
       {{"errorcode", "17"}, {"errordescription", "UG9vbCBidXN5"}},
       kAnswer,
       ExecResult::Result,
       17,
       "Pool busy"},
      {"storage error without description", 299, {{"errorcode", "-3"}}, kAnswer, ExecResult::Result, -3, ""},
      {"storage error cut at NUL",
       299,
       {{"errorcode", "5"}, {"errordescription", "YWIAY2Q="}},
       -1,
       ExecResult::Result,
       5,
       "ab"},
      {"storage error without code",
       299,
       {{"errordescription", "UG9vbCBidXN5"}},
       ErrorCode::kConnectFailed,
       ExecResult::Result,
       0,
       ""},
      {"storage error, code not a number",
       299,
       {{"errorcode", "x1"}},
       ErrorCode::kConnectFailed,
       ExecResult::Result,
       0,
       ""},
      {"no array status", 200, {{"errorcode", "1"}}, ErrorCode::kConnectFailed, ExecResult::Result, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.failure != kAnswer) {
      EXPECT_EQ(codeOf([&] { arrayResponseOf(c.status, c.headers); }), c.failure);
      continue;
    }
    const ExecResult result = arrayResponseOf(c.status, c.headers);
    EXPECT_EQ(result.kind, c.kind);
    if (c.kind == ExecResult::SecurePassword) {
      EXPECT_EQ(result.parameterName, "Req7");
      EXPECT_EQ(result.message, c.text);
      EXPECT_FALSE(result.confirm);
    } else {
      EXPECT_EQ(result.code, c.code);
      EXPECT_EQ(result.text, c.text);
    }
  }
  RIDAVIZ::Protocol::ParameterMap confirmed{
      {"secpasswd", "UmVxNw=="}, {"secpasswddescription", "UmVxNw=="}, {"secpasswdrequestconfirmation", ""}};
  EXPECT_TRUE(arrayResponseOf(298, confirmed).confirm);
}

TEST(ExchangeRules, RedirectTargets) {
  struct Case {
    long status;
    const char* line;  // nullptr: no header line
    std::optional<std::string> target;
  } cases[] = {
      {301, "Location: http://a/b\r\n", std::string("http://a/b")},
      {302, "LOCATION:  /x \r\n", std::string("/x")},
      {307, "location:/y\r\n", std::string("/y")},
      {399, "Location: z\r\n", std::string("z")},
      {200, "Location: /x\r\n", std::nullopt},
      {400, "Location: /x\r\n", std::nullopt},
      {299, "Location: /x\r\n", std::nullopt},
      {302, "Content-Location: /x\r\n", std::nullopt},
      {302, "Location : /x\r\n", std::nullopt},  // the name is "Location "
      {302, "Location:\r\n", std::string()},     // the current URL again
      {302, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + (c.line ? c.line : "(none)"));
    std::optional<HeaderLine> header =
        c.line ? parseHeaderLine(c.line, std::string(c.line).size()) : std::optional<HeaderLine>();
    EXPECT_EQ(redirectTarget(c.status, header), c.target);
  }
}

TEST(ExchangeRules, ProxyCredentialsAreSecrets) {
  struct Case {
    const char* proxy;
    std::vector<std::string> secrets;
  } cases[] = {
      {"http://proxy:3128", {}},
      {"proxy:3128", {}},
      {"http://proxy:3128/a@b", {}},
      {"http://me@proxy:3128", {"me"}},
      {"http://me:p%40ss@proxy:3128/", {"me:p%40ss", "p@ss", "bWU6cEBzcw=="}},
      {"u:pw@proxy", {"u:pw", "pw", "dTpwdw=="}},
      {"http://u:p%zz@proxy", {"u:p%zz", "p%zz"}},
      {"http://a@b:pw@proxy", {"a@b:pw", "pw", "YUBiOnB3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(proxyCredentialSecrets(c.proxy), c.secrets) << c.proxy;
}
