#pragma once

namespace ProcessLimits {

// A run holds passwords in memory: no core dump may write them to disk, and no other process of
// the user may read the process's memory. False when either setting failed (the run goes on).
bool disableCoreDumps();

}  // namespace ProcessLimits
