#pragma once

#include <string>
#include <string_view>

#include "CLIConsole.h"

namespace RIDAVIZ {
namespace Client {

// The dialogues of a batch: its standard input may carry the commands and its standard output
// carries the results, so every question is written to the controlling terminal and its answer
// read from there. Every write to the terminal first discards what was typed ahead, so that only
// what is typed once the question shows answers it (an Enter meant for one question never
// answers the next). Without a terminal, a question's text goes where the command's output
// goes (`noTerminal`: standard output, or the "data" of its JSON line) and every read is the end
// of input.
class BatchTerminalConsole : public Console {
 public:
  // What the last question that found no terminal read.
  enum class Unanswered { None, Line, HiddenLine };

  // `terminalFd` is the open controlling terminal or -1; not owned.
  BatchTerminalConsole(int terminalFd, Console& noTerminal) : _fd(terminalFd), _noTerminal(noTerminal) {}

  void write(std::string_view text, bool toStdErr = false) override;
  bool readLine(std::string& line) override;
  bool readHiddenLine(std::string& line) override;
  bool isTerminal(bool toStdErr) override;

  bool hasTerminal() const { return _fd >= 0; }
  // The kind of the last read without a terminal since the last call; None again afterwards.
  Unanswered takeUnanswered();

 private:
  void _discardTypeAhead();

  int _fd;
  Console& _noTerminal;
  Unanswered _unanswered = Unanswered::None;
};

}  // namespace Client
}  // namespace RIDAVIZ
