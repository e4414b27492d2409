#include "ParseNumber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

using RIDAVIZ::Utils::parseNumber;

TEST(ParseNumber, DecimalTextWithOptionalSign) {
  const struct {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+5", 5},
      {"-5", -5},
      {"-0", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},  // out of range
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"++5", std::nullopt},
      {"--5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"\t5", std::nullopt},
      {"5\n", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1.0", std::nullopt},
      {"1,000", std::nullopt},
      {"five", std::nullopt},
  };
  // The brackets make blanks and empty text visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(parseNumber<int32_t>(c.text), c.value) << "[" << c.text << "]";
}

TEST(ParseNumber, RangeIsTheType) {
  // The range comes from the template argument: 2147483648 overflows int32_t but fits int64_t.
  EXPECT_EQ(parseNumber<int64_t>("2147483648"), int64_t{2147483648});
  EXPECT_EQ(parseNumber<int64_t>("-9223372036854775808"), INT64_MIN);
  // One past INT64_MAX is rejected rather than wrapped.
  EXPECT_EQ(parseNumber<int64_t>("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parseNumber<int8_t>("127"), int8_t{127});
  // For int8_t the limit is 127, so 128 is out of range.
  EXPECT_EQ(parseNumber<int8_t>("128"), std::nullopt);
}
