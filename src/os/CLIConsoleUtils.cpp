#include "CLIConsoleUtils.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "CLITrace.h"
#include "PosixIO.h"

namespace RIDAVIZ {
namespace Client {
namespace Platform {

namespace {

bool coloringEnabled = true;

const char* const kColorCodes[] = {
    "\x1b[97m",  // Emphasis: bright white
    "\x1b[92m",  // Heading: bright green
};
const char kDefaultForeground[] = "\x1b[39m";

bool readByte(int fd, char& byte) {
  for (;;) {
    ssize_t got = ::read(fd, &byte, 1);
    if (got == 1) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

// One line read byte by byte, so that nothing after the line is taken from a shared input.
bool readRawLine(int fd, std::string& line) {
  char byte;
  bool any = false;
  while (readByte(fd, byte)) {
    any = true;
    if (byte == '\n') break;
    line.push_back(byte);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// The terminal state to restore when a signal arrives while echo is off.
struct termios savedTerminal;
volatile sig_atomic_t terminalSaved = 0;

void restoreTerminalOnSignal(int signalNumber) {
  if (terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// Echo and line editing off for the lifetime of the object; restored on every way out,
// including the signals that end the process from the keyboard or the session.
class HiddenInput {
 public:
  HiddenInput() {
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    terminalSaved = 1;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = restoreTerminalOnSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &_previous[i]);
    struct termios hidden = savedTerminal;
    hidden.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON));
    hidden.c_cc[VMIN] = 1;
    hidden.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &hidden);
    _active = true;
  }
  ~HiddenInput() {
    if (!_active) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    terminalSaved = 0;
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &_previous[i], nullptr);
  }
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
  static constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
  struct sigaction _previous[kSignalCount];
  bool _active = false;
};

constexpr int HiddenInput::kSignals[];

// Keystrokes from a terminal with echo off: Enter ends, Backspace and DEL remove the last byte,
// escape sequences (arrow and function keys) add nothing.
bool readHiddenFromTerminal(std::string& line) {
  HiddenInput hidden;
  char byte;
  while (readByte(STDIN_FILENO, byte)) {
    if (byte == '\n' || byte == '\r') return true;
    if (byte == 0x08 || byte == 0x7f) {
      if (!line.empty()) line.pop_back();
      continue;
    }
    if (byte == 0x1b) {
      char next;
      if (!readByte(STDIN_FILENO, next)) return false;
      if (next == '[' || next == 'O') {
        // Parameters until the final byte of the sequence.
        while (readByte(STDIN_FILENO, next) && !(next >= 0x40 && next <= 0x7e)) {
        }
        continue;
      }
      byte = next;
    }
    line.push_back(byte);
  }
  return false;
}

}  // namespace

void enableColoring(bool enable) {
  CLI_TRACE_SCOPE();
  coloringEnabled = enable;
}

bool writeString(const std::string& text, bool toStdErr) {
  // A closed pipe must end output quietly, never the process: EPIPE instead of SIGPIPE.
  static const bool sigpipeIgnored = (signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipeIgnored;
  // Text ends at its first NUL byte, as a C string would.
  size_t length = strnlen(text.data(), text.size());
  return PosixIO::writeAll(toStdErr ? STDERR_FILENO : STDOUT_FILENO, text.data(), length);
}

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
  if (isatty(STDIN_FILENO)) return readHiddenFromTerminal(line);
  return readRawLine(STDIN_FILENO, line);
}

}  // namespace Platform
}  // namespace Client
}  // namespace RIDAVIZ
