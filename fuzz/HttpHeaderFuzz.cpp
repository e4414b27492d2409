// Takes arbitrary bytes as the header block of an answer: the first two bytes choose a status, the
// rest is split into lines as libcurl hands them over (each with its line end, NULs included).
// Every line is parsed as the connection parses it; the parse must describe the line exactly, the
// lookup key must be the name in one letter case, and the status map must agree with itself. The
// values of a 298/299 go through Base64 decoding, which must round-trip what it accepts.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "Base64.h"
#include "ErrorCodes.h"
#include "FuzzCheck.h"
#include "HttpHeaderLine.h"
#include "HttpStatusMap.h"

using Encoding::decodeBase64;
using Encoding::encodeBase64;
using RIDAVIZ::Client::errorCodeOfHttpStatus;
using RIDAVIZ::Client::headerKey;
using RIDAVIZ::Client::HeaderLine;
using RIDAVIZ::Client::isArrayErrorStatus;
using RIDAVIZ::Client::parseHeaderLine;
using RIDAVIZ::Fuzz::check;

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void checkStatus(long status) {
  std::optional<int32_t> code = errorCodeOfHttpStatus(status);
  // An answer in headers is no failing status, and only failing statuses have a code of their own.
  check(!(isArrayErrorStatus(status) && code));
  check(isArrayErrorStatus(status) == (status == 298 || status == 299));
  if (code) check(status >= 400 && status <= 599 && *code != 0);
}

void checkLine(const char* data, std::size_t size) {
  std::optional<HeaderLine> header = parseHeaderLine(data, size);
  const std::string text(data, strnlen(data, size));
  const std::string::size_type colon = text.find(':');
  if (!header) {
    // Refused exactly: no colon, the colon first, or nothing after it.
    check(colon == std::string::npos || colon == 0 || colon + 1 == text.size());
    return;
  }
  check(colon != std::string::npos && colon > 0 && colon + 1 < text.size());
  check(header->name == text.substr(0, colon));
  check(header->name.find(':') == std::string::npos);
  check(header->name.find('\0') == std::string::npos && header->value.find('\0') == std::string::npos);
  if (!header->value.empty()) {
    check(!isBlank(header->value.front()) && !isBlank(header->value.back()));
    check(text.find(header->value, colon + 1) != std::string::npos);
  } else {
    for (std::size_t i = colon + 1; i < text.size(); ++i) check(isBlank(text[i]));
  }

  const std::string key = headerKey(header->name);
  check(key.size() == header->name.size() && headerKey(key) == key);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = header->name[i];
    check(key[i] == ((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c));
  }

  std::optional<std::string> decoded = decodeBase64(header->value);
  if (decoded) check(encodeBase64(*decoded) == header->value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Statuses 0 to 1023 reach every mapped one and the values around them.
  checkStatus(((static_cast<long>(data[0]) << 8) | data[1]) & 0x3ff);
  const char* text = reinterpret_cast<const char*>(data) + 2;
  std::size_t rest = size - 2;
  while (rest > 0) {
    const void* end = std::memchr(text, '\n', rest);
    const std::size_t length = end ? static_cast<const char*>(end) - text + 1 : rest;
    checkLine(text, length);
    text += length;
    rest -= length;
  }
  return 0;
}
