#pragma once

#include <set>
#include <string>

namespace KeldDebug {

// What the trace must never show, applied to every message whatever its source:
// - registered secrets (passwords, password answers, credentials in their Base64 form), in the
//   forms a message can carry them: as they are, percent-encoded, Base64 and hex;
// - the value of an Authorization or Proxy-Authorization header, in any letter case and in the
//   forms of both HTTP versions ("Authorization: ..." and "[authorization: ...]");
// - the value of a "SecPasswd<id>=" parameter, in a query or in a request body;
// - the user information of a URL ("scheme://user:password@host").
// Each hidden run reads "<masked>". Line ends at the end of a message are dropped, and every other
// control character is written as an escape ("\n", "\r", "\t", "\x1b", ...), so that a message is
// always one line and no text can forge another line.
class TraceRedactor {
 public:
  void addSecret(const std::string& secret);

  std::string redact(const std::string& message) const;

 private:
  std::set<std::string> _secrets;
};

}  // namespace KeldDebug
