#pragma once

namespace ProcessLimits {

// A run holds passwords in memory: no core dump may write them to disk, and no other process of
// the user may read the process's memory. False when either setting failed (the run goes on).
bool disableCoreDumps();

// A file that reaches the process's file size limit (RLIMIT_FSIZE) makes the write fail with
// EFBIG, which the writer reports, instead of ending the process by SIGXFSZ.
void ignoreFileSizeSignal();

}  // namespace ProcessLimits
