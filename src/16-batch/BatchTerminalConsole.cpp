#include "BatchTerminalConsole.h"

#include "CLIConsoleUtils.h"

namespace RIDAVIZ {
namespace Client {

void BatchTerminalConsole::write(std::string_view text, bool toStdErr) {
  if (!_questionsToTerminal) {
    _platform.write(text, toStdErr);
  } else if (_fd >= 0) {
    Platform::writeTerminal(_fd, text);
  }
}

bool BatchTerminalConsole::readLine(std::string& line) {
  line.clear();
  return _fd >= 0 && Platform::readTerminalLine(_fd, line);
}

bool BatchTerminalConsole::readHiddenLine(std::string& line) {
  line.clear();
  return _fd >= 0 && Platform::readHiddenTerminalLine(_fd, line);
}

// The server's questions are shown as they are only where nothing could obey them.
bool BatchTerminalConsole::isTerminal(bool toStdErr) {
  return _questionsToTerminal ? true : _platform.isTerminal(toStdErr);
}

}  // namespace Client
}  // namespace RIDAVIZ
