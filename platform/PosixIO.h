#pragma once

#include <cstddef>

namespace PosixIO {

// Writes all `size` bytes to `fd`, retrying partial writes and EINTR. False on any other error
// (errno tells which).
bool writeAll(int fd, const char* data, std::size_t size);

}  // namespace PosixIO
