#include "CLIConsoleUtils.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "CLITrace.h"
#include "InterruptCleanup.h"
#include "PosixIO.h"

namespace RIDAVIZ {
namespace Client {
namespace Platform {

namespace {

bool coloringEnabled = true;
// Set by the first write to standard output or standard error that failed for another reason
// than a closed pipe.
bool outputLost = false;
// The error of the first failed write to standard output, and the descriptors found closed.
int stdoutError = 0;
bool closedAtStart[3] = {false, false, false};

const char* const kColorCodes[] = {
    "\x1b[97m",  // Emphasis: bright white
    "\x1b[92m",  // Heading: bright green
};
const char kDefaultForeground[] = "\x1b[39m";

// When set and non-zero, the input has ended: set by a handler of one of `interruptSignals`.
const volatile sig_atomic_t* interruptFlag = nullptr;
sigset_t interruptSignals;

bool readByte(int fd, char& byte) {
  if (interruptFlag && !waitForInput(fd)) return false;
  std::size_t got = 0;
  return PosixIO::readSome(fd, &byte, 1, got) == 0 && got == 1;
}

// No answer is longer; a longer line (a stream without line ends, such as /dev/zero) is no
// answer at all and counts as the end of input.
const size_t kMaxAnswerLength = size_t{64} * 1024;

// One line read byte by byte, so that nothing after the line is taken from a shared input.
bool readRawLine(int fd, std::string& line) {
  char byte;
  bool any = false;
  while (readByte(fd, byte)) {
    any = true;
    if (byte == '\n') break;
    if (line.size() == kMaxAnswerLength) {
      line.clear();
      return false;
    }
    line.push_back(byte);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// The terminal states of a hidden entry: as found, to restore when a signal stops or ends the
// process, and with echo off, to apply again when it continues.
struct termios savedTerminal;
struct termios hiddenTerminal;
volatile sig_atomic_t terminalSaved = 0;
// The terminal of the entry in progress: standard input, or the controlling terminal.
volatile sig_atomic_t hiddenFd = STDIN_FILENO;

void catchSignal(int signalNumber, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, previous);
}

// Ctrl-Z: the terminal as it was while the process is stopped. The stop itself is the default
// action of the signal raised again, taken once this handler returns.
void suspendOnSignal(int signalNumber) {
  int savedErrno = errno;
  if (terminalSaved) tcsetattr(hiddenFd, TCSANOW, &savedTerminal);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
  errno = savedErrno;
}

// Back in the foreground (fg, or any SIGCONT): echo off again for the rest of the entry, and the
// next Ctrl-Z caught again.
void resumeOnSignal(int) {
  int savedErrno = errno;
  if (terminalSaved) {
    tcsetattr(hiddenFd, TCSANOW, &hiddenTerminal);
    catchSignal(SIGTSTP, suspendOnSignal, nullptr);
  }
  errno = savedErrno;
}

// Echo and line editing off for the lifetime of the object; restored on every way out,
// including the signals that stop or end the process, and applied again when it continues.
class HiddenInput {
 public:
  explicit HiddenInput(int fd) {
    hiddenFd = fd;
    if (tcgetattr(fd, &savedTerminal) != 0) return;
    hiddenTerminal = savedTerminal;
    hiddenTerminal.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON));
    hiddenTerminal.c_cc[VMIN] = 1;
    hiddenTerminal.c_cc[VTIME] = 0;
    terminalSaved = 1;
    // The signals that end the run restore it there.
    InterruptCleanup::setTerminalState(&savedTerminal, fd);
    catchSignal(SIGTSTP, suspendOnSignal, &_previousStop);
    catchSignal(SIGCONT, resumeOnSignal, &_previousContinue);
    tcsetattr(fd, TCSANOW, &hiddenTerminal);
    _active = true;
  }
  ~HiddenInput() {
    if (!_active) return;
    // Cleared first, so that no handler applies a state after the restore.
    terminalSaved = 0;
    InterruptCleanup::setTerminalState(nullptr);
    tcsetattr(hiddenFd, TCSANOW, &savedTerminal);
    sigaction(SIGCONT, &_previousContinue, nullptr);
    sigaction(SIGTSTP, &_previousStop, nullptr);
  }
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

 private:
  struct sigaction _previousStop;
  struct sigaction _previousContinue;
  bool _active = false;
};

// Keystrokes from a terminal with echo off: Enter ends, Backspace and DEL remove the last byte,
// escape sequences (arrow and function keys) add nothing, and a lone Esc is dropped, the key
// after it acting as itself.
bool readHiddenFromTerminal(int fd, std::string& line) {
  HiddenInput hidden(fd);
  char byte;
  bool pending = false;
  for (;;) {
    if (!pending && !readByte(fd, byte)) return false;
    pending = false;
    if (byte == '\n' || byte == '\r') return true;
    if (line.size() == kMaxAnswerLength) {
      line.clear();
      return false;
    }
    if (byte == 0x08 || byte == 0x7f) {
      if (!line.empty()) line.pop_back();
      continue;
    }
    if (byte == 0x1b) {
      if (!readByte(fd, byte)) return false;
      if (byte == '[' || byte == 'O') {
        // Parameters until the final byte of the sequence.
        while (readByte(fd, byte) && !(byte >= 0x40 && byte <= 0x7e)) {
        }
      } else {
        pending = true;
      }
      continue;
    }
    line.push_back(byte);
  }
}

}  // namespace

void enableColoring(bool enable) {
  CLI_TRACE_SCOPE();
  coloringEnabled = enable;
}

void prepareStandardStreams() {
  // A descriptor left closed would be taken by the next file opened (the trace, a settings file),
  // and output meant for the console would land in that file.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (PosixIO::isOpen(fd)) continue;
    closedAtStart[fd] = true;
    PosixIO::FileDescriptor opened;
    if (PosixIO::openFile("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, opened) != 0) continue;
    // The lowest free descriptor may be `fd` itself, which then stays open.
    if (opened.get() == fd) {
      opened.release();
    } else {
      PosixIO::duplicateOnto(opened.get(), fd);
    }
  }
  // A closed pipe must end output quietly, never the process: EPIPE instead of SIGPIPE, for the
  // console and the trace alike.
  signal(SIGPIPE, SIG_IGN);
}

namespace {

bool writeToStream(const char* data, size_t length, bool toStdErr) {
  int error = PosixIO::writeAll(toStdErr ? STDERR_FILENO : STDOUT_FILENO, data, length);
  if (error == 0) return true;
  if (!toStdErr && stdoutError == 0) stdoutError = error;
  if (error != EPIPE && !outputLost) {
    outputLost = true;
    CLI_TRACE_ERROR("Writing to " << (toStdErr ? "standard error" : "standard output")
                                  << " failed: " << std::strerror(error));
  }
  return false;
}

}  // namespace

bool writeString(std::string_view text, bool toStdErr) {
  // Text ends at its first NUL byte, as a C string would.
  return writeToStream(text.data(), strnlen(text.data(), text.size()), toStdErr);
}

bool writeBytes(const std::string& bytes) { return writeToStream(bytes.data(), bytes.size(), false); }

bool isOutputLost() { return outputLost; }

int standardOutputError() { return stdoutError; }

bool wasClosedAtStart(int fd) { return fd >= STDIN_FILENO && fd <= STDERR_FILENO && closedAtStart[fd]; }

void writeColoredString(const std::string& text, TextColor color) {
  CLI_TRACE_SCOPE();
  if (!coloringEnabled) {
    CLI_TRACE_WARN("Disabling coloring");
    writeString(text);
    return;
  }
  if (!isatty(STDOUT_FILENO)) {
    writeString(text);
    return;
  }
  // One write, so that the colour never stays switched on half way.
  writeString(kColorCodes[static_cast<int>(color)] + text + kDefaultForeground);
}

bool readLine(std::string& line) {
  line.clear();
  return readRawLine(STDIN_FILENO, line);
}

bool readHiddenLine(std::string& line) {
  if (isatty(STDIN_FILENO)) return readHiddenFromTerminal(STDIN_FILENO, line);
  return readRawLine(STDIN_FILENO, line);
}

int openControllingTerminal() {
  PosixIO::FileDescriptor fd;
  if (PosixIO::openFile("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, fd) != 0 || !isatty(fd.get())) return -1;
  return fd.release();
}

bool readTerminalLine(int fd, std::string& line) {
  line.clear();
  return readRawLine(fd, line);
}

bool readHiddenTerminalLine(int fd, std::string& line) { return readHiddenFromTerminal(fd, line); }

bool writeTerminal(int fd, std::string_view text) {
  return PosixIO::writeAll(fd, text.data(), strnlen(text.data(), text.size())) == 0;
}

void endInputOnInterrupt(const volatile sig_atomic_t* flag, const sigset_t& signals) {
  interruptSignals = signals;
  interruptFlag = flag;
}

bool waitForInput(int fd) {
  if (!interruptFlag) return true;
  // The signals wait while the flag is looked at, and are let in only by the wait itself: one that
  // comes after the look still ends the wait.
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &interruptSignals, &previous);
  bool ready = false;
  while (!*interruptFlag) {
    struct pollfd wanted = {fd, POLLIN, 0};
    int count = ppoll(&wanted, 1, nullptr, &previous);
    if (count > 0 || (count < 0 && errno != EINTR)) {
      ready = true;  // input, its end, or an error: the read tells which
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return ready;
}

}  // namespace Platform
}  // namespace Client
}  // namespace RIDAVIZ
