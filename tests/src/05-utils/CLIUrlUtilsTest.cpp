/*
 * Tests the base64 and URL percent-encoding helpers. One base64 table drives both the encode and
 * the decode test, so every pair is checked in both directions. decodeBase64 reports malformed
 * text as an empty optional. decodeUrlComponent instead throws, and the tests read the thrown code
 * through codeOf. The last test round-trips all 256 byte values through both encodings.
 */
#include "CLIUrlUtils.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "CLIException.h"
#include "CodeOf.h"

using RIDAVIZ::Testing::codeOf;
using namespace RIDAVIZ::Client;

namespace {

// bytes is a std::string so that embedded NUL bytes survive. text can be a C string because base64
// text never holds a NUL.
struct Base64Case {
  std::string bytes;
  const char* text;
};

// The table covers each input length modulo 3. A remainder of 0 gives no padding, 1 gives "==" and
// 2 gives "=". For example "f" is 8 bits, which makes two characters and "==". The 100-byte case
// is 33 full groups plus one byte: 132 + 2 characters + "==" = 136 characters, with no line
// breaks.
const Base64Case kBase64Cases[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"1000", "MTAwMA=="},
    {std::string("\xfb\xff\xbf", 3), "+/+/"},
    {std::string("\0\0\0\0", 4), "AAAAAA=="},
    // Long input: no line breaks are inserted.
    {std::string(100, 'x'),
     "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"
     "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eA=="},
};

}  // namespace

TEST(CLIUrlUtils, EncodeBase64) {
  for (const Base64Case& c : kBase64Cases) EXPECT_EQ(encodeBase64(c.bytes), c.text) << c.text;
}

TEST(CLIUrlUtils, DecodeBase64) {
  for (const Base64Case& c : kBase64Cases) {
    // ASSERT stops the case before *bytes is read from an empty optional.
    std::optional<std::string> bytes = decodeBase64(c.text);
    ASSERT_TRUE(bytes.has_value()) << c.text;
    EXPECT_EQ(*bytes, c.bytes) << c.text;
  }
}

// "Zg==" decodes to "f" because 'g' is index 32 (100000): its low four bits are unused and zero.
// 'h' is index 33, which sets one unused bit, so "Zh==" must be rejected.
TEST(CLIUrlUtils, DecodeBase64RejectsMalformedText) {
  const char* const cases[] = {
      "Zg",          // padding missing
      "Zg=",         // length not a multiple of four
      "Zm9vY",       // length not a multiple of four
      "Zg==Zg==",    // padding inside the text
      "Z===",        // one character cannot carry a byte
      "====",        // padding only
      "Zm=v",        // data after padding
      "Zm9v\n",      // line break
      "Zm9 v",       // blank
      "Zm9-",        // URL-safe alphabet
      "Zm9_",        // URL-safe alphabet
      "Zh==",        // unused bits of the last group not zero
      "Zm9=",        // unused bits of the last group not zero
      "Zm\xc3\xa9",  // non-ASCII bytes
  };
  for (const char* text : cases) EXPECT_FALSE(decodeBase64(text).has_value()) << text;
  // The explicit length keeps the NUL as a fourth input character, so the NUL itself must be
  // refused as outside the alphabet.
  EXPECT_FALSE(decodeBase64(std::string("Zm9\0", 4)).has_value());
}

// Only letters, digits and "-._~" pass unchanged. Every other byte, "%" included, becomes "%" plus
// two upper-case hex digits.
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

// Pairs come out in the map's key order, joined by "&" after a single "?". An empty map gives ""
// with no "?". Keys and values are both percent-encoded, so "=" and "&" inside them cannot break
// the query.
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

// Lower-case hex is accepted and "+" stays "+", not a space. Each escape is decoded once, so
// "%25%32%46" yields the literal text "%2F".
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
  // In each text a "%" is not followed by two hex digits. "%%20" fails at its first "%".
  const char* const cases[] = {"%", "abc%", "abc%2", "%2G", "%G2", "%%20", "% 20", "%-1", "%2"};
  for (const char* text : cases) {
    // Every bad escape must throw with this same code.
    EXPECT_EQ(codeOf([&] { decodeUrlComponent(text); }), 0x1000002) << text;
  }
}

TEST(CLIUrlUtils, EncodedComponentsDecodeToTheirBytes) {
  std::string bytes;
  // bytes holds each byte value from 0 to 255 once, in order.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(decodeUrlComponent(encodeUrlComponent(bytes)), bytes);
  EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes);
}
