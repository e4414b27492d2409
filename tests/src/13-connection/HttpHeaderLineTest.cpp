/*
 * Checks that parseHeaderLine splits one raw header line into a name and a trimmed value, and that
 * headerKey lowercases names for lookup. Each case passes the buffer pointer with an explicit
 * size, so embedded NUL bytes reach the parser and do not end the string early.
 */
#include "HttpHeaderLine.h"

#include <gtest/gtest.h>

#include <string>

using namespace RIDAVIZ::Client;

TEST(HttpHeaderLine, ParsesNameAndTrimmedValue) {
  // The name is kept exactly as written, trailing space included, while the value loses spaces and
  // tabs on both sides; the split is at the first colon, so the colons of a URL stay in the value.
  struct Case {
    std::string line;
    bool parsed;
    const char* name;
    const char* value;
  } cases[] = {
      {"SecPasswd: MTI=\r\n", true, "SecPasswd", "MTI="},
      {"secpasswd:MTI=\n", true, "secpasswd", "MTI="},
      {"ErrorCode: \t 12 \t\r\n", true, "ErrorCode", "12"},
      {"ErrorCode:\r\n", true, "ErrorCode", ""},
      {"ErrorCode :12\r\n", true, "ErrorCode ", "12"},
      {"Location: http://h:1/a?b=c:d\r\n", true, "Location", "http://h:1/a?b=c:d"},
      {"HTTP/1.1 298 Password\r\n", false, "", ""},
      {"\r\n", false, "", ""},
      {":value\r\n", false, "", ""},
      {"Name:", false, "", ""},
      {std::string("Name: a\0b\r\n", 11), true, "Name", "a"},
      {std::string("Na\0me: a\r\n", 10), false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A NUL after the value's text ends the value at "a", while a NUL inside the name rejects the
    // line; a line with no line end at all, like "Name:", is rejected too.
    std::optional<HeaderLine> header = parseHeaderLine(c.line.data(), c.line.size());
    ASSERT_EQ(header.has_value(), c.parsed);
    if (!header) continue;
    EXPECT_EQ(header->name, c.name);
    EXPECT_EQ(header->value, c.value);
  }
}

// Only ASCII letters are folded: the two-byte UTF-8 character in the last check comes back
// unchanged.
TEST(HttpHeaderLine, KeysIgnoreAsciiCaseOnly) {
  EXPECT_EQ(headerKey("SecPasswdRequestConfirmation"), "secpasswdrequestconfirmation");
  EXPECT_EQ(headerKey("ERRORCODE"), headerKey("errorcode"));
  EXPECT_EQ(headerKey("Content-Length"), "content-length");
  EXPECT_EQ(headerKey("\xc3\x84x"), "\xc3\x84x");
}
