/*
 * Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT that remove a registered temporary
 * file, restore a registered terminal state and then end the process by the same signal. The path
 * and terminal live in static variables set by setTemporaryFile and setTerminalState; SignalBlock
 * holds these signals back for a scope.
 */
#include "InterruptCleanup.h"

#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "PosixIO.h"

namespace InterruptCleanup {

namespace {

const int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

char temporaryFile[PATH_MAX];
volatile sig_atomic_t temporaryFileSet = 0;
const struct termios* volatile terminalState = nullptr;
volatile sig_atomic_t terminalFd = STDIN_FILENO;

void cleanUpAndEnd(int signalNumber) {
  if (temporaryFileSet) PosixIO::removeFile(temporaryFile);
  const struct termios* state = terminalState;
  if (state) tcsetattr(terminalFd, TCSANOW, state);
  signal(signalNumber, SIG_DFL);
  // The signal stays blocked while its own handler runs, so the re-raised one arrives with the
  // default action once the handler returns.
  raise(signalNumber);
}

sigset_t endSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : kEndSignals) sigaddset(&set, signalNumber);
  return set;
}

}  // namespace

void install() {
  for (int signalNumber : kEndSignals) {
    struct sigaction previous;
    // A signal that is already ignored, as under nohup, stays ignored.
    if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = cleanUpAndEnd;
    // The other ending signals wait while one is handled: one cleanup, one end.
    action.sa_mask = endSignalSet();
    sigaction(signalNumber, &action, nullptr);
  }
}

bool setTemporaryFile(const char* path) {
  size_t length = strlen(path);
  if (length >= sizeof temporaryFile) return false;
  // The flag is cleared during the copy so a handler never removes a half-written path.
  temporaryFileSet = 0;
  memcpy(temporaryFile, path, length + 1);
  temporaryFileSet = 1;
  return true;
}

void clearTemporaryFile() { temporaryFileSet = 0; }

void setTerminalState(const struct termios* state, int fd) {
  terminalState = nullptr;
  terminalFd = fd;
  terminalState = state;
}

SignalBlock::SignalBlock() {
  sigset_t set = endSignalSet();
  sigprocmask(SIG_BLOCK, &set, &_previous);
}

SignalBlock::~SignalBlock() { sigprocmask(SIG_SETMASK, &_previous, nullptr); }

}  // namespace InterruptCleanup
