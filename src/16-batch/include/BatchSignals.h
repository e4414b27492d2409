#pragma once

#include <signal.h>

namespace RIDAVIZ {
namespace Client {

// The ending signals of a batch (SIGINT, SIGTERM, SIGHUP). The first one asks the batch to stop:
// no further line is read, and a question in progress counts as the end of input; after SIGINT the
// command in progress ends as it would, after SIGTERM or SIGHUP its exchange ends at once
// (abortAsked), so that `timeout` and `kill` end a batch. A second one ends the process at once, as it ends a
// run (InterruptCleanup). A signal the process was started with ignored stays ignored.
namespace BatchSignals {

// Installs the handlers; a read of the input or of an answer then ends once a stop was asked for.
void install();
// The first ending signal received, 0 while none came.
int stopSignal();
// Whether the exchange in progress must end at once: the first signal was SIGTERM or SIGHUP (a
// first SIGINT lets the command in progress finish).
bool abortAsked();
// Non-zero once a stop was asked for (what an interrupted read looks at).
const volatile sig_atomic_t* stopFlag();
// The signals that ask for the stop.
sigset_t stopSignals();
// Ends the process by the signal that stopped the batch, as that signal would have by default.
[[noreturn]] void endByStopSignal();
// endByStopSignal() when a stop was asked for; nothing otherwise.
void endIfStopped();

}  // namespace BatchSignals
}  // namespace Client
}  // namespace RIDAVIZ
