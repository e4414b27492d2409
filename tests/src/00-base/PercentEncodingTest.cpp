/*
 * Tests percentEncode. Unreserved characters (letters, digits and - . _ ~) pass through unchanged,
 * and every other byte becomes % followed by two hex digits in the chosen case. A blank becomes +
 * only when spaceAsPlus is set, and a literal + is then escaped.
 */
#include "PercentEncoding.h"

#include <gtest/gtest.h>

#include <string>

using Encoding::HexCase;
using Encoding::percentEncode;

TEST(PercentEncoding, UnreservedStayAndEveryOtherByteIsEscapedInTheChosenForm) {
  const struct {
    std::string bytes;
    HexCase letters;
    bool spaceAsPlus;
    const char* text;
  } cases[] = {
      {"", HexCase::kUpper, false, ""},
      {"AZaz09-._~", HexCase::kUpper, true, "AZaz09-._~"},
      {"a b", HexCase::kUpper, false, "a%20b"},
      {"a b", HexCase::kUpper, true, "a+b"},
      {"a+b", HexCase::kUpper, true, "a%2Bb"},
      {"\xc3\xa9/", HexCase::kUpper, false, "%C3%A9%2F"},
      {"\xc3\xa9/", HexCase::kLower, false, "%c3%a9%2f"},
      {std::string("\0\x7f\x80\xff", 4), HexCase::kLower, false, "%00%7f%80%ff"},
  };
  for (const auto& c : cases) EXPECT_EQ(percentEncode(c.bytes, c.letters, c.spaceAsPlus), c.text) << c.text;
}

TEST(PercentEncoding, DefaultsToUpperCaseDigitsAndEscapedBlanks) {
  // With the defaults, '@' becomes %40 and the blank becomes %20.
  EXPECT_EQ(percentEncode("p@ss word"), "p%40ss%20word");
}
