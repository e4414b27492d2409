/*
 * Converts bytes to standard Base64 text and back. encodeBase64 packs each three bytes into a
 * 24-bit group and cuts it into four 6-bit alphabet indexes, padding the last partial group with
 * "=". decodeBase64 first rejects any text that is not canonical, then shifts 6-bit values into an
 * accumulator and emits a byte whenever eight bits are available.
 */
#include "Base64.h"

#include <cstddef>
#include <cstdint>

namespace Encoding {

namespace {

// The index of each character is its 6-bit value; base64Value below is the inverse mapping,
// computed from character ranges instead of a table search.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a Base64 character, or -1.
int base64Value(char c) {
  // Each range is offset by where it starts in the alphabet: for example 'c' gives 2 + 26 = 28 and
  // '7' gives 7 + 52 = 59.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encodeBase64(std::string_view bytes) {
  std::string text;
  // Exact output size: each started group of three bytes yields four characters, so 4 bytes give
  // (4 + 2) / 3 * 4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Writing the test as i + 3 <= size avoids the unsigned wrap that size - 3 would have for inputs
  // shorter than three bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast through unsigned char stops bytes above 0x7F from sign-extending into the upper
    // bits of the group.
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
    // Missing bytes count as zero. One byte 0x4D gives group 0x4D0000, which yields index 19
    // ('T'), index 16 ('Q') and then "==".
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    text += kBase64Alphabet[(group >> 18) & 0x3F];
    text += kBase64Alphabet[(group >> 12) & 0x3F];
    // One leftover byte gives two data characters and "=="; two leftover bytes give three data
    // characters and "=".
    text += rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
    text += '=';
  }
  return text;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  // An empty text passes every check and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // Only the last two positions can count as padding. An "=" in any earlier position fails later,
  // in base64Value.
  if (!text.empty() && text[text.size() - 1] == '=') padding = 1;
  if (text.size() >= 2 && text[text.size() - 2] == '=') {
    if (padding == 0) return std::nullopt;  // "=" followed by a data character
    padding = 2;
  }
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  // Only the characters before the padding are decoded. In "A===" the padding is 2, so the "=" at
  // index 1 is decoded and rejected.
  const size_t dataEnd = text.size() - padding;
  uint32_t accumulator = 0;
  int bits = 0;
  // Tracing "TQ==": 'T' (19) leaves 6 bits; 'Q' (16) makes 1232 with 12 bits, so 4 bits remain and
  // the byte is 1232 >> 4 = 0x4D. The low 4 bits are zero, so the text is accepted.
  for (size_t i = 0; i < dataEnd; ++i) {
    int value = base64Value(text[i]);
    if (value < 0) return std::nullopt;
    // At most 12 meaningful bits are ever pending, so older bits shifted out of the 32-bit
    // accumulator lose nothing.
    accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((accumulator >> bits) & 0xFF);
    }
  }
  // The bits left over in the last group carry no data and must be zero.
  if ((accumulator & ((1u << bits) - 1)) != 0) return std::nullopt;
  // The returned data has at most three bytes for each four characters, minus one byte for each
  // padding character.
  return bytes;
}

}  // namespace Encoding
