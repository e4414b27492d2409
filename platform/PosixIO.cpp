/*
 * Loops on write until every byte is out, advancing past each partial write and retrying calls
 * that a signal interrupted.
 */
#include "PosixIO.h"

#include <errno.h>
#include <unistd.h>

namespace PosixIO {

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace PosixIO
