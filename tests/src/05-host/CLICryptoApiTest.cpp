/*
 * Tests the CLI crypto helpers: getCrc32 gives a CRC-32 as exactly ten decimal digits,
 * getSha256Fingerprint gives a SHA-256 digest as 32 colon-separated upper-case hex pairs, and
 * parseSha256Fingerprint turns a typed fingerprint into that canonical form or returns nothing.
 * Each test runs a table of inputs through one function.
 */
#include "CLICryptoApi.h"

#include <gtest/gtest.h>

#include <string>

using RIDAVIZ::Client::Crypto::getCrc32;

namespace {

// Bytes 0 through 255 in order, so one case covers NUL and every byte above 0x7f.
std::string allByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

struct Crc32Case {
  std::string bytes;
  const char* digits;
};

}  // namespace

// The result is padded with leading zeros to ten digits, the width of the largest 32-bit value
// 4294967295: "abc" starts with a 0, and empty input is all zeros.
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
    EXPECT_EQ(getCrc32(c.bytes), c.digits) << "input of " << c.bytes.size() << " bytes";
  }
}

TEST(CLICryptoApi, Sha256FingerprintAsColonSeparatedUpperCaseHex) {
  const struct {
    std::string bytes;
    const char* fingerprint;
  } cases[] = {
      {"abc",
       "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD"},
      {"", "E3:B0:C4:42:98:FC:1C:14:9A:FB:F4:C8:99:6F:B9:24:27:AE:41:E4:64:9B:93:4C:A4:95:99:1B:78:52:B8:55"},
      // NUL bytes count: the digest is of all the bytes, not of a C string.
      {std::string("\0", 1),
       "6E:34:0B:9C:FF:B3:7A:98:9C:A5:44:E6:BB:78:0A:2C:78:90:1D:3F:B3:37:38:76:85:11:A3:06:17:AF:A0:1D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RIDAVIZ::Client::Crypto::getSha256Fingerprint(c.bytes), c.fingerprint) << c.bytes.size();
  }
}

// Accepted: 64 hex digits in either case, bare or with a colon between every pair. Rejected: a
// wrong pair count, a separator at either end, another separator, separators between some pairs
// only, a non-hex character or a prefix. Every accepted form parses to the canonical text.
TEST(CLICryptoApi, Sha256FingerprintsAsTyped) {
  const std::string canonical =
      "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD";
  const std::string bare = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {canonical, true},
      {bare, true},
      {"Ba7816BF8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015AD", true},
      {"ba:78:16:bf:8f:01:cf:ea:41:41:40:de:5d:ae:22:23:b0:03:61:a3:96:17:7a:9c:b4:10:ff:61:f2:00:15:ad",
       true},
      {"", false},
      {bare.substr(2), false},             // 31 pairs
      {bare + "00", false},                // 33 pairs
      {canonical + ":", false},            // a separator after the last pair
      {":" + canonical.substr(1), false},  // a digit missing, a separator in its place
      {canonical.substr(0, 2) + ";" + canonical.substr(3), false},
      {"BA7816BF:8F01CFEA" + bare.substr(16), false},  // separators only here and there
      {"g" + bare.substr(1), false},
      {" " + bare.substr(1), false},
      {"sha256//" + bare, false},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> parsed = RIDAVIZ::Client::Crypto::parseSha256Fingerprint(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    // The value is compared only when validity matched as well, so a case with the wrong validity
    // is reported once.
    if (c.valid && parsed) {
      EXPECT_EQ(*parsed, canonical) << c.text;
    }
  }
}
