/*
 * Tests percent-encoding for URLs: encodeUrlComponent keeps the unreserved letters, digits and
 * "-._~" and writes every other byte as "%" with two upper-case hex digits. buildUrlQuery joins
 * encoded key=value pairs into a query, decodeUrlComponent reverses single escapes and rejects
 * malformed ones, and a round trip over all bytes gives back the input.
 */
#include "CLIUrlUtils.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "CLIException.h"
#include "CodeOf.h"

using RIDAVIZ::Testing::codeOf;
using namespace RIDAVIZ::Client;

TEST(CLIUrlUtils, EncodeUrlComponent) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"},
      {"a b.txt", "a%20b.txt"},
      {"\t", "%09"},
      {"\n", "%0A"},
      {"\xc3\xa9", "%C3%A9"},
      {"/?#[]@!$&'()*+,;=%", "%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%25"},
      {std::string("\0\x7f\x80\xff", 4), "%00%7F%80%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeUrlComponent(c.bytes), c.text) << c.text;
}

// An empty map gives "" with no "?"; otherwise pairs follow std::map's byte-wise key order, so
// "action" comes before "filename", and "=" or "&" inside keys and values are escaped.
TEST(CLIUrlUtils, BuildUrlQuery) {
  const struct {
    std::map<std::string, std::string> parameters;
    const char* query;
  } cases[] = {
      {{}, ""},
      {{{"filename", "a b.txt"}, {"action", "run"}}, "?action=run&filename=a%20b.txt"},
      {{{"k", ""}}, "?k="},
      {{{"a=b", "c&d"}}, "?a%3Db=c%26d"},
      // Byte-wise key order: upper case before lower case, high bytes last.
      {{{"b", "1"}, {"B", "2"}, {"\xc3\xa9", "3"}}, "?B=2&b=1&%C3%A9=3"},
  };
  for (const auto& c : cases) EXPECT_EQ(buildUrlQuery(c.parameters), c.query) << c.query;
}

// Hex digits are accepted in either case, "+" stays a plus rather than a space, reserved
// characters pass through, and "%25%32%46" yields "%2F" because each escape is decoded only once.
TEST(CLIUrlUtils, DecodeUrlComponent) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"plain-text_1.~", "plain-text_1.~"},
      {"%2F", "/"},
      {"%2f", "/"},
      {"a%20b.txt", "a b.txt"},
      {"a+b", "a+b"},
      {"%09%0a%0A", "\t\n\n"},
      {"%C3%A9", "\xc3\xa9"},
      {"%00", std::string("\0", 1)},
      {"%25%32%46", "%2F"},  // decoded once only
      {"/?&=", "/?&="},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeUrlComponent(c.text), c.bytes) << c.text;
}

TEST(CLIUrlUtils, DecodeUrlComponentRejectsBadEscapes) {
  // Every "%" must be followed by two hex digits; a cut or non-hex escape throws with error code
  // 0x1000002.
  const char* const cases[] = {"%", "abc%", "abc%2", "%2G", "%G2", "%%20", "% 20", "%-1", "%2"};
  for (const char* text : cases) {
    EXPECT_EQ(codeOf([&] { decodeUrlComponent(text); }), 0x1000002) << text;
  }
}

// Every byte value survives encoding then decoding unchanged.
TEST(CLIUrlUtils, EncodedComponentsDecodeToTheirBytes) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(decodeUrlComponent(encodeUrlComponent(bytes)), bytes);
}
