/*
 * Checks getCrc32 on fixed inputs, each expected as ten zero-padded decimal digits, including
 * empty input, a byte above 0x7f, a NUL byte and all 256 byte values.
 */
#include "CLICryptoApi.h"

#include <gtest/gtest.h>

#include <string>

using RIDAVIZ::Client::Crypto::getCrc32;

namespace {

std::string allByteValues() {
  std::string bytes;
  // Bytes 0x00 to 0xff in order, one of each.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

struct Crc32Case {
  std::string bytes;
  const char* digits;
};

}  // namespace

TEST(CLICryptoApi, Crc32AsTenDecimalDigits) {
  const Crc32Case cases[] = {
      {"123456789", "3421780262"},
      {"abc", "0891568578"},
      {"", "0000000000"},
      {"The quick brown fox jumps over the lazy dog", "1095738169"},
      {std::string("\xff", 1), "4278190080"},  // 0xff000000: a high byte above 0x7f
      {std::string("\0", 1), "3523407757"},    // a NUL byte counts
      {allByteValues(), "0688229491"},
  };
  for (const Crc32Case& c : cases) {
    // Reports the size, as some inputs don't print readably.
    EXPECT_EQ(getCrc32(c.bytes), c.digits) << "input of " << c.bytes.size() << " bytes";
  }
}
