#pragma once

#include <signal.h>
#include <termios.h>

// What an interrupted run must undo before it ends. SIGINT, SIGTERM, SIGHUP and SIGQUIT end the
// run as they would by default (a calling shell sees the signal, and no success text is written),
// but first the temporary file of a download is removed and the terminal gets its echo back.
// Everything here is safe to use from a signal handler's point of view: the state is plain
// memory, set before it is needed and cleared before it goes stale.
namespace InterruptCleanup {

// Installs the handler for the run. A signal the process was started with ignored (nohup, a
// background job) stays ignored.
void install();

// The file to remove when the run is interrupted; at most one at a time. A path longer than the
// platform's limit is not registered (false).
bool setTemporaryFile(const char* path);
void clearTemporaryFile();

// The terminal state to restore on `fd` (standard input unless given) when the run is
// interrupted (null: none). The state must stay valid until it is cleared.
void setTerminalState(const struct termios* state, int fd = 0);

// Blocks the ending signals for the lifetime of the object, so that a step and its registration
// (creating a file and naming it here) happen together or not at all.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t _previous;
};

}  // namespace InterruptCleanup
