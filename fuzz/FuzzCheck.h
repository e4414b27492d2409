#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace RIDAVIZ {
namespace Fuzz {

// A broken invariant is a finding: libFuzzer keeps the input that aborts.
inline void check(bool condition) {
  if (!condition) std::abort();
}

// For targets whose code prints on standard output; libFuzzer reports on standard error.
inline void silenceStandardOutput() {
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  check(null >= 0 && ::dup2(null, STDOUT_FILENO) >= 0);
  ::close(null);
}

}  // namespace Fuzz
}  // namespace RIDAVIZ
