#include "Base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using Encoding::decodeBase64;
using Encoding::encodeBase64;

namespace {

struct Base64Case {
  std::string bytes;
  const char* text;
};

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

TEST(Base64, EncodeBase64) {
  for (const Base64Case& c : kBase64Cases) EXPECT_EQ(encodeBase64(c.bytes), c.text) << c.text;
}

TEST(Base64, DecodeBase64) {
  for (const Base64Case& c : kBase64Cases) {
    std::optional<std::string> bytes = decodeBase64(c.text);
    ASSERT_TRUE(bytes.has_value()) << c.text;
    EXPECT_EQ(*bytes, c.bytes) << c.text;
  }
}

TEST(Base64, DecodeBase64RejectsMalformedText) {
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
  EXPECT_FALSE(decodeBase64(std::string("Zm9\0", 4)).has_value());
}

TEST(Base64, EveryByteValueSurvivesTheRoundTrip) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (std::size_t length = 0; length <= 4; ++length) {
    const std::string part = bytes.substr(0, 256 - length);
    EXPECT_EQ(decodeBase64(encodeBase64(part)), part) << part.size();
  }
}
