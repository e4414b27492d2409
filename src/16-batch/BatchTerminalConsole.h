#pragma once

#include <string>
#include <string_view>

#include "CLIConsole.h"

namespace RIDAVIZ {
namespace Client {

// The dialogues of a batch: its standard input may carry the commands, so answers are read from
// the controlling terminal only, never from standard input. Questions are written where a run
// writes them (standard output), or to the terminal when standard output carries JSON lines.
// Without a terminal, every read is the end of input.
class BatchTerminalConsole : public Console {
 public:
  // `terminalFd` is the open controlling terminal or -1; not owned.
  BatchTerminalConsole(int terminalFd, bool questionsToTerminal)
      : _fd(terminalFd), _questionsToTerminal(questionsToTerminal) {}

  void write(std::string_view text, bool toStdErr = false) override;
  bool readLine(std::string& line) override;
  bool readHiddenLine(std::string& line) override;
  bool isTerminal(bool toStdErr) override;

 private:
  int _fd;
  bool _questionsToTerminal;
  PlatformConsole _platform;
};

}  // namespace Client
}  // namespace RIDAVIZ
