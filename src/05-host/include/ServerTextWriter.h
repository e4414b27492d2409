#pragma once

#include <string>
#include <string_view>

#include "TerminalTextFilter.h"

namespace RIDAVIZ {
namespace Client {

class Console;

// Writes text that came from the server (its answers, questions, descriptions and help) to one
// stream of the console: to a file or a pipe unchanged, byte for byte; to a terminal through a
// TerminalTextFilter, so that the text is shown but never obeyed. The pieces of one text go
// through one writer, and `finish` (or the destructor) ends the text.
class ServerTextWriter {
 public:
  explicit ServerTextWriter(Console& console, bool toStdErr = false);
  ~ServerTextWriter();
  ServerTextWriter(const ServerTextWriter&) = delete;
  ServerTextWriter& operator=(const ServerTextWriter&) = delete;

  // Text up to its first NUL byte, as Console::write takes it.
  void write(std::string_view piece);
  // All bytes, NUL bytes included (to a terminal, they are escaped like any control).
  void writeBytes(const std::string& bytes);
  // Writes what a terminal's filter held back.
  void finish();

  // One whole text.
  static void writeWhole(Console& console, std::string_view text, bool toStdErr = false);

 private:
  void _writeFiltered(std::string_view piece);

  Console& _console;
  bool _toStdErr;
  bool _terminal;
  TerminalTextFilter _filter;
  // Scratch for the filtered text of a piece.
  std::string _out;
};

}  // namespace Client
}  // namespace RIDAVIZ
