#include "DataSink.h"

#include <cstring>
#include <utility>

namespace RIDAVIZ {
namespace Protocol {

namespace {

// The number of bytes at the end of `text` that begin a UTF-8 character without finishing it.
size_t incompleteTail(std::string_view text) {
  size_t size = text.size();
  for (size_t back = 1; back <= 3 && back <= size; ++back) {
    unsigned char c = static_cast<unsigned char>(text[size - back]);
    if ((c & 0xC0) == 0x80) continue;
    size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

void appendWithoutNul(std::string& text, const char* data, size_t count) {
  const char* end = data + count;
  while (data < end) {
    const char* nul = static_cast<const char*>(std::memchr(data, '\0', static_cast<size_t>(end - data)));
    const char* stop = nul ? nul : end;
    text.append(data, static_cast<size_t>(stop - data));
    data = nul ? nul + 1 : end;
  }
}

}  // namespace

DataSink::DataSink() = default;

DataSink::DataSink(std::ostream& stream) : _stream(&stream) {}

DataSink::DataSink(TextWriter writer) : _writer(std::move(writer)) {}

void DataSink::write(const char* data, size_t count) {
  if (_stream) {
    _stream->write(data, static_cast<std::streamsize>(count));
    _stream->flush();
    if (!_stream->good()) _bad = true;
    return;
  }
  if (!_writer) return;

  // The common piece, whole text with nothing held back, goes to the writer where it lies.
  if (_pending.empty() && std::memchr(data, '\0', count) == nullptr) {
    const std::string_view text(data, count);
    const size_t held = incompleteTail(text);
    if (held < count) _writer(text.substr(0, count - held), false);
    _pending.assign(data + count - held, held);
    return;
  }
  // Any other is assembled in one buffer that keeps its capacity: a console answer of many such
  // pieces allocates once, not once a piece.
  _text.assign(_pending);
  appendWithoutNul(_text, data, count);
  size_t held = incompleteTail(_text);
  _pending.assign(_text, _text.size() - held, held);
  _text.resize(_text.size() - held);
  if (!_text.empty()) _writer(_text, false);
}

void DataSink::finish() {
  if (_pending.empty()) return;
  std::string text;
  text.swap(_pending);
  if (_writer) _writer(text, false);
}

}  // namespace Protocol
}  // namespace RIDAVIZ
