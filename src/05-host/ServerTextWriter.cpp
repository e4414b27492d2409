/*
 * Sends server text to one console stream, unchanged to a file or pipe and through a
 * TerminalTextFilter to a terminal. Whether the stream is a terminal is fixed at construction;
 * pieces then go through write or writeBytes, and finish writes what the filter held back. _out is
 * reused scratch for each filtered piece.
 */
#include "ServerTextWriter.h"

#include <cstring>

#include "CLIConsole.h"

namespace RIDAVIZ {
namespace Client {

ServerTextWriter::ServerTextWriter(Console& console, bool toStdErr)
    : _console(console), _toStdErr(toStdErr), _terminal(console.isTerminal(toStdErr)) {}

ServerTextWriter::~ServerTextWriter() {
  try {
    // Calling finish again after an explicit finish writes nothing, as the filter then holds
    // nothing.
    finish();
  } catch (...) {
    // A console that fails while the stack unwinds loses the last held bytes, nothing more.
  }
}

void ServerTextWriter::write(std::string_view piece) {
  if (!_terminal) {
    _console.write(piece, _toStdErr);
    return;
  }
  // Cut at the first NUL before filtering, matching what Console::write would take.
  _writeFiltered(piece.substr(0, strnlen(piece.data(), piece.size())));
}

void ServerTextWriter::writeBytes(const std::string& bytes) {
  if (!_terminal) {
    if (_toStdErr) {
      // Standard error goes through Console::write, which stops at the first NUL byte.
      _console.write(bytes, true);
    } else {
      _console.writeBytes(bytes);
    }
    return;
  }
  _writeFiltered(bytes);
}

void ServerTextWriter::finish() {
  if (!_terminal) return;
  _out.clear();
  _filter.finish(_out);
  if (!_out.empty()) _console.write(_out, _toStdErr);
}

void ServerTextWriter::writeWhole(Console& console, std::string_view text, bool toStdErr) {
  ServerTextWriter writer(console, toStdErr);
  writer.write(text);
  writer.finish();
}

void ServerTextWriter::_writeFiltered(std::string_view piece) {
  _out.clear();
  _filter.filter(piece, _out);
  if (!_out.empty()) _console.write(_out, _toStdErr);
}

}  // namespace Client
}  // namespace RIDAVIZ
