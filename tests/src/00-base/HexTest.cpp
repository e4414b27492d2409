/*
 * Tests hex encoding. encodeHex turns each byte into two digits of the chosen HexCase, hexDigit
 * and hexDigitValue convert a single nibble in each direction, and appendHexByte adds two digits
 * to an existing string.
 */
#include "Hex.h"

#include <gtest/gtest.h>

#include <string>

using Encoding::HexCase;

TEST(Hex, EncodesEveryByteAsTwoDigitsOfTheChosenCase) {
  const struct {
    std::string bytes;
    HexCase letters;
    const char* text;
  } cases[] = {
      {"", HexCase::kUpper, ""},
      {std::string("\0", 1), HexCase::kUpper, "00"},
      {"p@ss word", HexCase::kLower, "7040737320776f7264"},
      {"p@ss word", HexCase::kUpper, "7040737320776F7264"},
      {std::string("\x0f\x10\x7f\x80\xfe\xff", 6), HexCase::kLower, "0f107f80feff"},
      {std::string("\x0f\x10\x7f\x80\xfe\xff", 6), HexCase::kUpper, "0F107F80FEFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encoding::encodeHex(c.bytes, c.letters), c.text) << c.text;
}

TEST(Hex, DigitValuesOfEitherCaseAndNothingElse) {
  // Each of the 16 values must round-trip through both the upper-case and the lower-case digit.
  for (unsigned value = 0; value < 16; ++value) {
    EXPECT_EQ(Encoding::hexDigitValue(Encoding::hexDigit(value, HexCase::kUpper)), static_cast<int>(value));
    EXPECT_EQ(Encoding::hexDigitValue(Encoding::hexDigit(value, HexCase::kLower)), static_cast<int>(value));
  }
  // Characters next to the digit ranges in ASCII, letters past f, signs, a blank, NUL and a high
  // byte all give -1; the length 13 keeps the embedded NUL.
  for (char c : std::string("gGzZ/:@`-+ \0\xff", 13)) EXPECT_EQ(Encoding::hexDigitValue(c), -1) << int{c};
}

TEST(Hex, AppendedByteKeepsWhatWasThere) {
  std::string out = "\\x";
  Encoding::appendHexByte(out, 0x1b, HexCase::kLower);
  EXPECT_EQ(out, "\\x1b");
}
