#pragma once

#include <optional>
#include <string>

namespace RIDAVIZ {
namespace Client {
namespace Crypto {

// The CRC-32 of IEEE 802.3 (as in zlib and PNG) of the bytes, as ten decimal digits, zero-padded
// on the left: "123456789" gives "3421780262", "" gives "0000000000".
std::string getCrc32(const std::string& bytes);

// The SHA-256 of the bytes as 32 upper-case hexadecimal pairs joined by ":", the form
// "openssl x509 -fingerprint -sha256" prints for a certificate's DER encoding. Throws
// std::runtime_error when the digest cannot be computed.
std::string getSha256Fingerprint(const std::string& bytes);

// A SHA-256 fingerprint as a user types it: 64 hexadecimal digits, or 32 pairs of them joined by
// ":", in either case. Returns it in the form of getSha256Fingerprint; nothing for any other text.
std::optional<std::string> parseSha256Fingerprint(const std::string& text);

}  // namespace Crypto
}  // namespace Client
}  // namespace RIDAVIZ
