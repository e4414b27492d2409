#include "BatchTerminalConsole.h"

#include <termios.h>

#include "CLIConsoleUtils.h"

namespace RIDAVIZ {
namespace Client {

void BatchTerminalConsole::write(std::string_view text, bool toStdErr) {
  if (_fd >= 0) {
    // Whatever was typed before the question shows is no answer to it.
    _discardTypeAhead();
    Platform::writeTerminal(_fd, text);
  } else {
    _noTerminal.write(text, toStdErr);
  }
}

void BatchTerminalConsole::_discardTypeAhead() { tcflush(_fd, TCIFLUSH); }

bool BatchTerminalConsole::readLine(std::string& line) {
  line.clear();
  if (_fd < 0) {
    _unanswered = Unanswered::Line;
    return false;
  }
  return Platform::readTerminalLine(_fd, line);
}

bool BatchTerminalConsole::readHiddenLine(std::string& line) {
  line.clear();
  if (_fd < 0) {
    _unanswered = Unanswered::HiddenLine;
    return false;
  }
  return Platform::readHiddenTerminalLine(_fd, line);
}

// The server's questions are shown as they are only where nothing could obey them.
bool BatchTerminalConsole::isTerminal(bool toStdErr) { return _fd >= 0 || _noTerminal.isTerminal(toStdErr); }

BatchTerminalConsole::Unanswered BatchTerminalConsole::takeUnanswered() {
  Unanswered kind = _unanswered;
  _unanswered = Unanswered::None;
  return kind;
}

}  // namespace Client
}  // namespace RIDAVIZ
