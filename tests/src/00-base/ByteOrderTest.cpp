/*
 * Checks that appendBigEndian adds the low bytes of a value, most significant first, after what
 * the string already holds, and that readBigEndian reads that many bytes back from a given offset.
 */
#include "ByteOrder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using ByteOrder::appendBigEndian;
using ByteOrder::readBigEndian;

TEST(ByteOrder, WritesTheLowBytesMostSignificantFirstAndReadsThemBack) {
  const struct {
    uint64_t value;
    int bytes;
    std::string encoded;
  } cases[] = {
      {0, 1, std::string("\0", 1)},
      {0xff, 1, "\xff"},
      {0x0102, 2, "\x01\x02"},
      {0x01020304, 4, "\x01\x02\x03\x04"},
      {0xfffffffe, 4, "\xff\xff\xff\xfe"},
      {0x0102030405060708, 8, "\x01\x02\x03\x04\x05\x06\x07\x08"},
      {0xffffffffffffffff, 8, std::string(8, '\xff')},
  };
  for (const auto& c : cases) {
    // The leading "x" shows the append keeps existing content, and makes the read start at offset
    // 1 instead of 0.
    std::string out = "x";
    appendBigEndian(out, c.value, c.bytes);
    EXPECT_EQ(out, "x" + c.encoded) << c.value;
    EXPECT_EQ(readBigEndian(out, 1, c.bytes), c.value) << c.value;
  }
}

TEST(ByteOrder, OnlyTheRequestedBytesAreWrittenAndRead) {
  std::string out;
  appendBigEndian(out, 0x1122334455667788, 4);
  EXPECT_EQ(out, "\x55\x66\x77\x88");
  // Three bytes from offset 1 are 02 03 04, which gives 0x020304; the 01 before them and the 05
  // after them are not read.
  EXPECT_EQ(readBigEndian("\x01\x02\x03\x04\x05", 1, 3), 0x020304u);
}
