/*
 * Tests the error-message lookup. getErrorMessage maps an int32 code to a fixed text and falls
 * back to "Unknown error code". errorMessageTable exposes the table and its size, and
 * formatErrorCode prints a code as lower-case hex with a 0x prefix. The tests compare chosen texts
 * literally and check that table entries are unique and end with their own code. They also check
 * that every code named in the RIDAVIZ_ERROR_CODES list has a text.
 */
#include "ErrorMessages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CLIException.h"
#include "ErrorCodes.h"

using RIDAVIZ::Utils::errorMessageTable;
using RIDAVIZ::Utils::formatErrorCode;
using RIDAVIZ::Utils::getErrorMessage;

TEST(ErrorMessages, LiteralTexts) {
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {0x0, "Success"},
      {0x3, "The connection has timed out. (Error Code:0x3)"},
      {0x1000000, " (Error Code:0x1000000)"},
      {0x13fffff, " (Error Code:0x13fffff)"},
      {0x100000d,
       "The system could not establish CLI client settings on your computer.   (Error Code:0x100000d)"},
      {0x100000e, "The system could not read CLI client settings on your computer.   (Error Code:0x100000e)"},
      {0x100000f, "The system could not write CLI client settings on your computer.  (Error Code:0x100000f)"},
      {0x1000010,
       "The CLI client settings on your computer are corrupted and should be deleted.  (Error "
       "Code:0x1000010)"},
      {0x1000012,
       "The storage server address could not be found in the CLI client settings.  (Error Code:0x1000012)"},
      {0x1000018,
       "There is a syntax error in the command. Please recheck the command syntax. (Error Code:0x1000018)"},
      {0x100001a, "Unknown error code"},
      {-1, "Unknown error code"},
      {0x6000003, "Unknown error code"},
  };
  // formatErrorCode labels a failure with the code in the same hex form the texts use.
  for (const Case& c : cases) EXPECT_STREQ(getErrorMessage(c.code), c.text) << formatErrorCode(c.code);
}

// Every entry but success carries its own code, in lower-case hexadecimal, at its end; and no code
// appears twice (the lookup would shadow the second text).
TEST(ErrorMessages, TableIsConsistent) {
  std::size_t count = 0;
  // The size comes back through the out-parameter; the test stops if the table holds fewer than
  // two entries.
  const auto* table = errorMessageTable(&count);
  ASSERT_GT(count, 1u);
  std::set<int32_t> seen;
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(seen.insert(table[i].code).second) << "duplicate " << formatErrorCode(table[i].code);
    // Code 0 is success, whose text carries no code suffix.
    if (table[i].code == 0) continue;
    std::string suffix = "(Error Code:" + formatErrorCode(table[i].code) + ")";
    std::string text = table[i].message;
    // Without this check, substr on a text shorter than the suffix would throw std::out_of_range.
    ASSERT_GE(text.size(), suffix.size());
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    EXPECT_STREQ(getErrorMessage(table[i].code), table[i].message);
  }
}

TEST(ErrorMessages, CodesPrintAsLowerCaseHex) {
  EXPECT_EQ(formatErrorCode(0x1000018), "0x1000018");
  EXPECT_EQ(formatErrorCode(0x13ffffe), "0x13ffffe");
  EXPECT_EQ(formatErrorCode(0), "0x0");
  // -1 prints as its 32-bit two's-complement pattern.
  EXPECT_EQ(formatErrorCode(-1), "0xffffffff");
}

// A named code without a text would reach the user as "Unknown error code".
TEST(ErrorCodes, EveryNamedCodeHasItsMessage) {
  struct Named {
    const char* name;
    int32_t code;
  };
// Each entry of RIDAVIZ_ERROR_CODES expands to a {"NAME", value} initializer, so the array follows
// that list without repeating it here.
#define RIDAVIZ_NAMED_CODE(name, value) {#name, value},
  const Named named[] = {RIDAVIZ_ERROR_CODES(RIDAVIZ_NAMED_CODE)};
#undef RIDAVIZ_NAMED_CODE
  std::set<int32_t> seen;
  for (const Named& n : named) {
    EXPECT_TRUE(seen.insert(n.code).second) << n.name << " names a code twice";
    EXPECT_STRNE(getErrorMessage(n.code), "Unknown error code") << n.name;
  }
}
