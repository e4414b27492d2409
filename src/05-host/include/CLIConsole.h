#pragma once

#include <string>
#include <string_view>

namespace RIDAVIZ {
namespace Client {

// The console as the driver's dialogues see it, so that they can run against scripted answers
// and captured output in tests. PlatformConsole is the real one.
class Console {
 public:
  virtual ~Console() = default;
  // Text up to its first NUL byte.
  virtual void write(std::string_view text, bool toStdErr = false) = 0;
  // Bytes to standard output as they are, NUL bytes included (the server's help text).
  virtual void writeBytes(const std::string& bytes) { write(bytes); }
  // False at end of input.
  virtual bool readLine(std::string& line) = 0;
  virtual bool readHiddenLine(std::string& line) = 0;
  // Whether standard output (or standard error) is a terminal, which would obey control sequences
  // in what is written to it.
  virtual bool isTerminal(bool /*toStdErr*/) { return false; }
};

class PlatformConsole : public Console {
 public:
  void write(std::string_view text, bool toStdErr = false) override;
  void writeBytes(const std::string& bytes) override;
  bool readLine(std::string& line) override;
  bool readHiddenLine(std::string& line) override;
  // Asked once per stream: where a stream goes does not change during a run.
  bool isTerminal(bool toStdErr) override;

 private:
  // -1 not asked yet, else 0 or 1; standard output first.
  int _terminal[2] = {-1, -1};
};

}  // namespace Client
}  // namespace RIDAVIZ
