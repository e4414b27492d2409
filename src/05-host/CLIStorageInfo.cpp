/*
 * Reports the bytes the caller may still use on the file system holding a path, from statvfs, and
 * throws a CLIException when the query fails.
 */
#include "CLIStorageInfo.h"

#include "CLIException.h"
#include "CLITrace.h"
#include "PosixIO.h"

namespace RIDAVIZ {
namespace Client {
namespace Platform {

uint64_t getStorageFreeSpace(const std::string& path) {
  CLI_TRACE_SCOPE();
  struct statvfs info;
  if (int error = PosixIO::fileSystemStatus(path, info)) {
    CLI_THROW(Utils::ErrorCode::kHomeStatusFailed,
              "statvfs call failed with: " << PosixIO::describe(error) << " for " << path);
  }
  // Both factors are widened first so the product is taken in 64 bits: 1000 available blocks of
  // 4096 bytes give 4096000.
  uint64_t available = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
  CLI_TRACE_DEBUG("statvfs returned availableSpace: " << available);
  return available;
}

}  // namespace Platform
}  // namespace Client
}  // namespace RIDAVIZ
