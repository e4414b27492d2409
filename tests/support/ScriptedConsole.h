#pragma once

#include <deque>
#include <string>
#include <utility>

#include "CLIConsole.h"

namespace RIDAVIZ {
namespace Testing {

// A console with scripted answers in and the text written captured (standard error marked with
// "E:"). Reading past the last answer is the end of input.
class ScriptedConsole : public Client::Console {
 public:
  explicit ScriptedConsole(std::deque<std::string> answers = {}) : _answers(std::move(answers)) {}
  void write(std::string_view text, bool toStdErr) override {
    output += toStdErr ? "E:" : "";
    output.append(text);
  }
  bool readLine(std::string& line) override { return next(line); }
  bool readHiddenLine(std::string& line) override {
    std::string typed;
    bool got = next(typed);
    line += typed;
    return got;
  }
  std::string output;

 private:
  bool next(std::string& line) {
    if (_answers.empty()) {
      line.clear();
      return false;
    }
    line = _answers.front();
    _answers.pop_front();
    return true;
  }
  std::deque<std::string> _answers;
};

}  // namespace Testing
}  // namespace RIDAVIZ
