/*
 * Converts between hexadecimal digits and values in either letter case. appendHexByte is the
 * shared step that encodeHex and the percent encoder both use to write a byte as two digits.
 */
#include "Hex.h"

namespace Encoding {

char hexDigit(unsigned value, HexCase letters) {
  static const char kUpper[] = "0123456789ABCDEF";
  static const char kLower[] = "0123456789abcdef";
  // Masking to the low four bits makes any value a valid index, so 0x1F gives 'F' or 'f'.
  return (letters == HexCase::kUpper ? kUpper : kLower)[value & 0x0F];
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendHexByte(std::string& out, unsigned char byte, HexCase letters) {
  // The shift selects the high nibble; for the low digit, hexDigit masks off the high bits itself.
  out += hexDigit(byte >> 4, letters);
  out += hexDigit(byte, letters);
}

std::string encodeHex(std::string_view bytes, HexCase letters) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) appendHexByte(text, static_cast<unsigned char>(c), letters);
  return text;
}

}  // namespace Encoding
