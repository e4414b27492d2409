#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "CLIConsole.h"

namespace RIDAVIZ {
namespace Client {

// Where the answers of a batch's commands go: to standard output as a run writes them, or, when
// capturing, into the text of the command in progress (the "data" of its JSON line). Never read.
class BatchOutputConsole : public Console {
 public:
  // The most text one command may capture; more fails the command with 0x100000c.
  static constexpr std::size_t kMaxCapturedText = std::size_t{16} * 1024 * 1024;

  explicit BatchOutputConsole(bool capture) : _capture(capture) {}

  void write(std::string_view text, bool toStdErr = false) override;
  void writeBytes(const std::string& bytes) override;
  bool readLine(std::string& line) override;
  bool readHiddenLine(std::string& line) override;
  bool isTerminal(bool toStdErr) override;

  // The text captured since the last call; the capture starts again empty.
  std::string takeCaptured();

 private:
  void _append(std::string_view text);

  bool _capture;
  std::string _captured;
  PlatformConsole _platform;
};

}  // namespace Client
}  // namespace RIDAVIZ
