/*
 * Percent-encodes bytes one by one. Unreserved characters pass through unchanged, and a blank
 * becomes "+" when requested. Every other byte, including each byte above 0x7F, becomes "%" and
 * two hex digits, so "a b" gives "a%20b".
 */
#include "PercentEncoding.h"

namespace Encoding {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string percentEncode(std::string_view bytes, HexCase letters, bool spaceAsPlus) {
  std::string text;
  // Reserves only the input size. Each escaped byte takes three characters, so the string may
  // still grow beyond this.
  text.reserve(bytes.size());
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (isUnreserved(byte)) {
      text += c;
    } else if (byte == ' ' && spaceAsPlus) {
      text += '+';
    } else {
      text += '%';
      appendHexByte(text, byte, letters);
    }
  }
  return text;
}

}  // namespace Encoding
