#include "TraceRedactor.h"

#include <cstring>
#include <vector>

#include "Base64.h"
#include "Hex.h"
#include "PercentEncoding.h"

namespace KeldDebug {

namespace {

const char kMasked[] = "<masked>";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool matchesIgnoringCase(const std::string& text, std::size_t at, const char* word) {
  std::size_t length = std::strlen(word);
  if (at + length > text.size()) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

bool isTokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void hide(std::vector<bool>& hidden, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && i < hidden.size(); ++i) hidden[i] = true;
}

std::size_t lineEnd(const std::string& text, std::size_t from) {
  std::size_t end = text.find_first_of("\r\n", from);
  return end == std::string::npos ? text.size() : end;
}

// "Authorization:" or "Proxy-Authorization:" as a header name (not the tail of a longer name):
// its value up to the end of the line, or up to the "]" of libcurl's HTTP/2 header display.
void hideAuthorizationValues(const std::string& text, std::vector<bool>& hidden) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (lower(text[at]) != 'a' && lower(text[at]) != 'p') continue;
    if (at > 0 && isTokenCharacter(text[at - 1])) continue;
    std::size_t nameEnd = 0;
    if (matchesIgnoringCase(text, at, "authorization")) {
      nameEnd = at + 13;
    } else if (matchesIgnoringCase(text, at, "proxy-authorization")) {
      nameEnd = at + 19;
    } else {
      continue;
    }
    std::size_t colon = nameEnd;
    while (colon < text.size() && (text[colon] == ' ' || text[colon] == '\t')) ++colon;
    if (colon >= text.size() || text[colon] != ':') continue;
    std::size_t value = colon + 1;
    while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
    std::size_t end = lineEnd(text, value);
    std::size_t bracket = text.find(']', value);
    if (bracket != std::string::npos && bracket < end && at > 0 && text[at - 1] == '[') end = bracket;
    hide(hidden, value, end);
  }
}

// "SecPasswd<id>=<value>": the value up to the end of its query parameter or line. A value that
// holds a quote or "&" itself (possible in a request body only) is fully hidden by the
// registration of the answer.
void hideSecretParameterValues(const std::string& text, std::vector<bool>& hidden) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!matchesIgnoringCase(text, at, "secpasswd")) continue;
    std::size_t equals = at + 9;
    while (equals < text.size() && (isTokenCharacter(text[equals]) || text[equals] == '%' ||
                                    text[equals] == '.' || text[equals] == '\\'))
      ++equals;
    if (equals >= text.size() || text[equals] != '=') continue;
    // A query value ends at the next parameter, a fragment, a quote or the blank before the
    // protocol of a request line; a value of a request body at its line end. Blanks belong to it.
    std::size_t end = equals + 1;
    while (end < text.size() && std::strchr("&#\r\n\"'", text[end]) == nullptr &&
           !(text[end] == ' ' && text.compare(end + 1, 5, "HTTP/") == 0))
      ++end;
    hide(hidden, equals + 1, end);
    at = equals;
  }
}

// "scheme://user:password@host": everything between "//" and the last "@" of the authority.
void hideUrlUserInfo(const std::string& text, std::vector<bool>& hidden) {
  for (std::size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
    std::size_t start = at + 3;
    std::size_t end = text.find_first_of("/?#[] \t\r\n\"'<>", start);
    if (end == std::string::npos) end = text.size();
    std::size_t atSign = text.rfind('@', end == 0 ? 0 : end - 1);
    if (atSign == std::string::npos || atSign < start || atSign >= end) continue;
    hide(hidden, start, atSign);
  }
}

void appendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7f) {
    out += "\\x";
    Encoding::appendHexByte(out, c, Encoding::HexCase::kLower);
  } else {
    out += static_cast<char>(c);
  }
}

}  // namespace

void TraceRedactor::addSecret(const std::string& secret) {
  if (secret.empty()) return;
  using Encoding::HexCase;
  for (const std::string& form :
       {secret, Encoding::percentEncode(secret, HexCase::kUpper),
        Encoding::percentEncode(secret, HexCase::kLower),
        Encoding::percentEncode(secret, HexCase::kUpper, true), Encoding::encodeBase64(secret),
        Encoding::encodeHex(secret, HexCase::kUpper), Encoding::encodeHex(secret, HexCase::kLower)}) {
    if (!form.empty()) _secrets.insert(form);
  }
}

std::string TraceRedactor::redact(const std::string& message) const {
  std::vector<bool> hidden(message.size(), false);
  for (const std::string& secret : _secrets) {
    for (std::size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at + 1)) {
      hide(hidden, at, at + secret.size());
    }
  }
  hideAuthorizationValues(message, hidden);
  hideSecretParameterValues(message, hidden);
  hideUrlUserInfo(message, hidden);

  // The message's own final line end (libcurl ends its texts and headers with one) is the trace
  // line's end.
  std::size_t end = message.size();
  while (end > 0 && (message[end - 1] == '\n' || message[end - 1] == '\r')) --end;
  std::string out;
  out.reserve(end + 16);
  for (std::size_t i = 0; i < end; ++i) {
    if (hidden[i]) {
      if (i == 0 || !hidden[i - 1]) out += kMasked;
      continue;
    }
    appendEscaped(out, static_cast<unsigned char>(message[i]));
  }
  return out;
}

}  // namespace KeldDebug
