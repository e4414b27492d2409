#pragma once

#include <string>
#include <string_view>

namespace Encoding {

// The letters a hexadecimal text uses for the digits 10 to 15.
enum class HexCase { kUpper, kLower };

// The hexadecimal digit of `value` (0 to 15).
char hexDigit(unsigned value, HexCase letters);

// The value of a hexadecimal digit of either case, -1 for any other character.
int hexDigitValue(char c);

// Appends the two digits of `byte`, high digit first.
void appendHexByte(std::string& out, unsigned char byte, HexCase letters);

// Two digits for every byte, without separators.
std::string encodeHex(std::string_view bytes, HexCase letters);

}  // namespace Encoding
