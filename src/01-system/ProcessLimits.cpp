/*
 * Disables core dumps (zero core limit, not dumpable) and ignores SIGXFSZ, so an oversized write
 * fails with EFBIG instead of killing the process.
 */
#include "ProcessLimits.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace ProcessLimits {

bool disableCoreDumps() {
  struct rlimit none = {0, 0};
  bool limited = setrlimit(RLIMIT_CORE, &none) == 0;
  bool undumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return limited && undumpable;
}

void ignoreFileSizeSignal() { signal(SIGXFSZ, SIG_IGN); }

}  // namespace ProcessLimits
