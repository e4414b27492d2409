#pragma once

#include <cerrno>

namespace PosixIO {

// Repeats `call` while it fails with EINTR; returns its last result. The file module retries
// interrupted calls here, so that no caller needs a loop of its own.
template <typename Call>
auto retryOnInterrupt(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace PosixIO
