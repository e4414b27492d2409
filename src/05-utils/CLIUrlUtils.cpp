/*
 * Provides Base64 encoding and decoding and URL percent-encoding with its query builder and
 * decoder. The decoders return nothing or throw on malformed input rather than guess.
 */
#include "CLIUrlUtils.h"

#include <cstdint>

#include "CLIException.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

namespace {

// Index is the 6-bit value; base64Value below is its inverse.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHexDigits[] = "0123456789ABCDEF";

// The 6-bit value of a Base64 character, or -1.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string encodeBase64(const std::string& bytes) {
  std::string text;
  // Four characters per started group of three bytes: 1 byte reserves 4, 4 bytes reserve 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each full group of three bytes becomes four 6-bit indexes, high bits first.
    uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
    text += kBase64Alphabet[(group >> 18) & 0x3F];
    text += kBase64Alphabet[(group >> 12) & 0x3F];
    text += kBase64Alphabet[(group >> 6) & 0x3F];
    text += kBase64Alphabet[group & 0x3F];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The last one or two bytes are padded with zero bits: "A" (0x41) gives group 0x410000,
    // indexes 16 and 16, so "QQ==".
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    text += kBase64Alphabet[(group >> 18) & 0x3F];
    text += kBase64Alphabet[(group >> 12) & 0x3F];
    text += rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
    text += '=';
  }
  return text;
}

std::optional<std::string> decodeBase64(const std::string& text) {
  // Only padded Base64 is taken: lengths that are not a multiple of 4 are refused.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (!text.empty() && text[text.size() - 1] == '=') padding = 1;
  if (text.size() >= 2 && text[text.size() - 2] == '=') {
    // "=" followed by a data character, as in "QQ=Q", is refused here.
    if (padding == 0) return std::nullopt;  // "=" followed by a data character
    padding = 2;
  }
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  // An "=" inside the data range fails base64Value, so "A===" is refused too.
  const size_t dataEnd = text.size() - padding;
  uint32_t accumulator = 0;
  int bits = 0;
  for (size_t i = 0; i < dataEnd; ++i) {
    int value = base64Value(text[i]);
    if (value < 0) return std::nullopt;
    // The accumulator may drop high bits as it shifts, but only its lowest bits plus 8 are ever
    // read, and unsigned arithmetic wraps without harm.
    accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // "QQ": after 12 bits, bits drops to 4 and byte (1040 >> 4) & 0xFF = 0x41 'A' is emitted.
      bytes += static_cast<char>((accumulator >> bits) & 0xFF);
    }
  }
  // The bits left over in the last group carry no data and must be zero.
  if ((accumulator & ((1u << bits) - 1)) != 0) return std::nullopt;
  // For "QQ" the 4 leftover bits of 1040 are zero, so it is accepted.
  return bytes;
}

std::string encodeUrlComponent(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Bytes are compared as unsigned so bytes at or above 0x80 are escaped.
    if (isUnreserved(byte)) {
      text += c;
    } else {
      text += '%';
      // High nibble first in upper case: a space gives "%20", byte 0xE9 gives "%E9".
      text += kHexDigits[byte >> 4];
      text += kHexDigits[byte & 0x0F];
    }
  }
  return text;
}

std::string buildUrlQuery(const std::map<std::string, std::string>& parameters) {
  std::string query;
  for (const auto& entry : parameters) {
    // The map iterates in key order, so {b: "x y", a: "1"} gives "?a=1&b=x%20y"; an empty map
    // gives "".
    query += query.empty() ? "?" : "&";
    query += encodeUrlComponent(entry.first);
    query += '=';
    query += encodeUrlComponent(entry.second);
  }
  return query;
}

std::string decodeUrlComponent(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    // A missing digit counts as invalid, so "%4" at the end or "%G1" throws; "+" is copied
    // unchanged.
    int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) CLI_THROW(Utils::ErrorCode::kUnexpected, "Invalid percent escape in " << text);
    bytes += static_cast<char>((high << 4) | low);
    // With the loop's increment this skips all three characters: "%4a" yields 0x4A, 'J'.
    i += 2;
  }
  return bytes;
}

}  // namespace Client
}  // namespace RIDAVIZ
