/*
 * Turns byte strings into printable digests: a table-driven CRC-32 printed as ten decimal digits,
 * and an OpenSSL SHA-256 printed as colon-separated upper-case hex pairs. parseSha256Fingerprint
 * accepts a fingerprint typed with or without colons and returns it in the same form
 * getSha256Fingerprint produces, so the two compare as plain strings.
 */
#include "CLICryptoApi.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include <openssl/evp.h>

#include "CLITrace.h"
#include "Hex.h"

namespace RIDAVIZ {
namespace Client {
namespace Crypto {

namespace {

// Reflected polynomial 0x04C11DB7.
const uint32_t kPolynomial = 0xEDB88320u;

// Entry n is byte n shifted through eight rounds of the reflected polynomial, which lets the
// checksum loop handle a whole byte with one lookup.
std::array<uint32_t, 256> buildTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (kPolynomial ^ (c >> 1)) : (c >> 1);
    table[n] = c;
  }
  return table;
}

}  // namespace

std::string getCrc32(const std::string& bytes) {
  CLI_TRACE_SCOPE();
  // Built on the first checksum and kept for the life of the process.
  static const std::array<uint32_t, 256> table = buildTable();
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) crc = table[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
  crc ^= 0xFFFFFFFFu;
  char text[11];
  // The value is zero-padded to ten decimal digits. The largest value, 4294967295, has ten digits,
  // so eleven bytes hold it with its NUL. An empty input gives 0000000000.
  std::snprintf(text, sizeof text, "%010lu", static_cast<unsigned long>(crc));
  return text;
}

std::string getSha256Fingerprint(const std::string& bytes) {
  CLI_TRACE_SCOPE();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  std::string text;
  text.reserve(std::size_t{size} * 3);
  for (unsigned int i = 0; i < size; ++i) {
    if (i > 0) text += ':';
    Encoding::appendHexByte(text, digest[i], Encoding::HexCase::kUpper);
  }
  return text;
}

std::optional<std::string> parseSha256Fingerprint(const std::string& text) {
  const std::size_t pairs = 32;
  // 95 characters means 32 pairs with 31 colons between them. Without colons, exactly 64 hex
  // digits are required.
  const bool separated = text.size() == pairs * 3 - 1;
  if (!separated && text.size() != pairs * 2) return std::nullopt;
  std::string fingerprint;
  fingerprint.reserve(pairs * 3 - 1);
  const std::size_t step = separated ? 3 : 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::size_t at = i * step;
    const int high = Encoding::hexDigitValue(text[at]);
    const int low = Encoding::hexDigitValue(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    if (separated && i + 1 < pairs && text[at + 2] != ':') return std::nullopt;
    if (i > 0) fingerprint += ':';
    Encoding::appendHexByte(fingerprint, static_cast<unsigned char>(high * 16 + low),
                            Encoding::HexCase::kUpper);
  }
  return fingerprint;
}

}  // namespace Crypto
}  // namespace Client
}  // namespace RIDAVIZ
