#pragma once

#include <string>

namespace RIDAVIZ {
namespace Client {
namespace Crypto {

// The CRC-32 of IEEE 802.3 (as in zlib and PNG) of the bytes, as ten decimal digits, zero-padded
// on the left: "123456789" gives "3421780262", "" gives "0000000000".
std::string getCrc32(const std::string& bytes);

}  // namespace Crypto
}  // namespace Client
}  // namespace RIDAVIZ
