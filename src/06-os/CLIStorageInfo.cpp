/*
 * Reports the bytes free for unprivileged use on the file system that holds a path, using statvfs.
 */
#include "CLIStorageInfo.h"

#include <errno.h>
#include <sys/statvfs.h>

#include <cstring>

#include "CLIException.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {
namespace Platform {

uint64_t getStorageFreeSpace(const std::string& path) {
  CLI_TRACE_SCOPE();
  struct statvfs info;
  int rc;
  do {
    rc = statvfs(path.c_str(), &info);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    CLI_THROW(Utils::ErrorCode::kHomeStatusFailed,
              "statvfs call failed with: " << std::strerror(errno) << " for " << path);
  }
  // Blocks available times fragment size, widened to 64 bits before multiplying: 1000 blocks of
  // 4096 bytes give 4096000.
  uint64_t available = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
  CLI_TRACE_DEBUG("statvfs returned availableSpace: " << available);
  return available;
}

}  // namespace Platform
}  // namespace Client
}  // namespace RIDAVIZ
