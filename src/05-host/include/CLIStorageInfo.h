#pragma once

#include <cstdint>
#include <string>

namespace RIDAVIZ {
namespace Client {
namespace Platform {

// Bytes available to the calling user (quotas and reserved blocks respected) on the file system
// that holds `path`. Throws CLIException 0x1000030 when the file system cannot be queried.
uint64_t getStorageFreeSpace(const std::string& path);

}  // namespace Platform
}  // namespace Client
}  // namespace RIDAVIZ
