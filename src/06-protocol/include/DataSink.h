#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace RIDAVIZ {
namespace Protocol {

// Where the console text of a response ("DATA") goes: a byte stream, a text writer, or nowhere.
//
// A stream gets the bytes as they come and is flushed after each piece; a failed write marks the
// sink bad for good. A text writer has the shape of the console writer (text, to standard error),
// and is always called with false. It receives whole UTF-8 characters only: a character cut at
// the end of a piece is held back and written with the next piece, or by `finish`. NUL bytes
// carry no text and are left out. The text it gets is valid for the call only: a piece without
// NUL and with nothing held back is handed over where it lies, without a copy.
//
// A sink is copied by value; a stream it points to must outlive every copy.
class DataSink {
 public:
  using TextWriter = std::function<void(std::string_view text, bool toStdErr)>;

  DataSink();
  explicit DataSink(std::ostream& stream);
  explicit DataSink(TextWriter writer);

  void write(const char* data, size_t count);
  // Writes what is held back, at the end of a stream.
  void finish();
  // Forgets what is held back, at the start of a stream.
  void clearPending() { _pending.clear(); }

  bool isBad() const { return _bad; }

 private:
  bool _bad = false;
  std::ostream* _stream = nullptr;
  TextWriter _writer;
  std::string _pending;
  // Scratch for the text of a piece that needs assembling; its content means nothing between calls.
  std::string _text;
};

}  // namespace Protocol
}  // namespace RIDAVIZ
