#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CLIExecResult.h"
#include "HttpHeaderLine.h"
#include "ParameterMap.h"

namespace RIDAVIZ {
namespace Client {

// The decisions of an exchange with the storage system, apart from the transfer that needs them.

// What a user must know about a request that got no answer: it reached the server.
extern const char* const kClosedBeforeAnswer;

// The requests of one exchange. libcurl sends a request again, on a new connection, when a reused
// connection closed after the request and before any byte of an answer: the server may have run
// it. Only an answer (a redirect) lets another request of the exchange go.
class RequestGuard {
 public:
  // Whether another request, or a new connection for one, may go: none went yet, or an answer
  // followed the last one. A refusal is remembered (resendRefused).
  bool mayRequestAgain();
  void requestSent() {
    ++_requests;
    _answered = false;
  }
  void answerArrived() { _answered = true; }

  unsigned requests() const { return _requests; }
  // A request went out and no answer line followed it.
  bool answerLost() const { return _requests > 0 && !_answered; }
  bool resendRefused() const { return _refused; }

 private:
  unsigned _requests = 0;
  bool _answered = false;
  bool _refused = false;
};

// What a finished transfer left for the judgement of its outcome.
struct TransferFacts {
  CURLcode code = CURLE_OK;
  // The answer's HTTP status; nothing when libcurl could not tell.
  std::optional<long> status;
  bool resendRefused = false;
  bool answerLost = false;
  // The TLS handshake saw an alert from either side.
  bool alertSeen = false;
  // Why the server's certificate was refused, for the user; may be empty.
  std::string certificateRefusal;
};

// The outcome of a transfer for the client.
struct TransferVerdict {
  enum Kind {
    Success,
    // The answer is in the headers of a 298 or 299 status (arrayResponseOf).
    ArrayResponse,
    // The failure `code`.
    Failure,
    // The failure a callback left pending, or else 0x1000300 (the storage system was not reached).
    Fallback,
  };
  Kind kind = Success;
  int32_t code = 0;
  // The sentence for the user; for Fallback it replaces the pending failure's when not empty.
  std::string reason;
  // The trace line that says what happened; may be empty.
  std::string trace;
};

TransferVerdict judgeTransfer(const TransferFacts& facts);

// The answer a 298 (a password request: "SecPasswd", "SecPasswdDescription" and the optional
// "SecPasswdRequestConfirmation") or 299 (an error: "ErrorCode" and the optional
// "ErrorDescription") status carries in its headers (kept under headerKey). Values other than the
// code are Base64, cut at their first NUL. Throws CLIException 0x1000300 for a missing or
// undecodable header and for any other status.
ExecResult arrayResponseOf(long status, const Protocol::ParameterMap& headers);

// The target of a redirect: the value of a Location header (any letter case) of a 3xx answer;
// nothing for any other header or status.
std::optional<std::string> redirectTarget(long status, const std::optional<HeaderLine>& header);

// The secrets a proxy variable's value ("http://user:password@proxy:3128") carries: its user
// information, the password decoded, and the Base64 of "user:password" (the Proxy-Authorization
// header's); the raw password when the user information does not decode. None without
// user information.
std::vector<std::string> proxyCredentialSecrets(const std::string& proxy);

}  // namespace Client
}  // namespace RIDAVIZ
