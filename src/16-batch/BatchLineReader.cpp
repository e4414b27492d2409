/*
 * Splits a batch's bytes into numbered physical lines and judges each one. _fill pulls bytes from
 * the ByteSource into a fixed buffer between _start and _end, and _readPhysicalLine cuts one
 * LF-terminated line from it. next() runs checkBatchLine on that text to return a command, a
 * skipped blank or comment line, or a refusal with its reason. mayHaveMoreLines scans the same
 * buffer ahead without moving _start, so it can be called between next() calls without losing
 * lines.
 */
#include "BatchLineReader.h"

#include <algorithm>

#include "CLICommandLine.h"
#include "ShellWords.h"
#include "UTF8Utils.h"

namespace RIDAVIZ {
namespace Client {

namespace {

// Tab is the only C0 control allowed, and DEL counts as a control. A CR left inside a line, not
// just before its LF, is refused through this test.
bool isControl(unsigned char byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7f; }

// "U+000D" for the byte 0x0D.
std::string codePointText(unsigned char byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "U+00";
  text.push_back(kDigits[byte >> 4]);
  text.push_back(kDigits[byte & 0x0f]);
  return text;
}

// The first control character of a UTF-8 text, with its 1-based column in characters; empty
// when there is none.
std::string findControl(const std::string& text) {
  // Example: for "é" followed by 0x01, the two bytes of é count as column 1, so the result names
  // U+0001 at column 2.
  std::size_t column = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xc0) != 0x80) ++column;  // continuation bytes belong to the character before
    if (isControl(byte))
      return "control character " + codePointText(byte) + " at column " + std::to_string(column);
  }
  return std::string();
}

}  // namespace

// Checks run in order: UTF-8, control characters, shell quoting, then the first word. On every
// refusal words is left empty, and an empty result with empty words means a blank or comment line.
std::string checkBatchLine(const std::string& text, std::vector<std::string>& words) {
  words.clear();
  if (!Platform::isValidUtf8(text)) return "the line is not UTF-8";
  std::string control = findControl(text);
  if (!control.empty()) return control;
  switch (splitShellWords(text, words)) {
    case ShellWordsError::UnterminatedSingleQuote:
      words.clear();
      return "unterminated single quote";
    case ShellWordsError::UnterminatedDoubleQuote:
      words.clear();
      return "unterminated double quote";
    case ShellWordsError::TrailingBackslash:
      words.clear();
      return "a backslash ends the line";
    case ShellWordsError::None:
      break;
  }
  if (words.empty()) return std::string();  // blank or comment
  if (!CommandLine::isValidCommandStart(words.front())) {
    std::string first = words.front();
    words.clear();
    // A first word starting with '-' gets its own message naming it as a client option.
    if (!first.empty() && first[0] == '-')
      return "a line must begin with a command, not the client option " + first;
    return "a line must begin with a command (an object path or help), not \"" + first + "\"";
  }
  return std::string();
}

// Resetting both indexes once everything is consumed lets the next read use the whole buffer. A
// read of zero bytes sets _ended for good, so later calls return false without touching the
// source.
bool BatchLineReader::_fill() {
  if (_ended) return false;
  if (_start == _end) _start = _end = 0;
  std::size_t got = _source.read(_buffer.data() + _end, _buffer.size() - _end);
  if (got == 0) _ended = true;
  _end += got;
  return got != 0;
}

// Collects one physical line, possibly over several fills. It returns false only when the input
// ended before any byte of a new line; a last line without LF comes back with complete false.
// Bytes beyond the limit are consumed but dropped, so the rest of an overlong line never becomes a
// line of its own.
bool BatchLineReader::_readPhysicalLine(std::string& line, bool& complete, bool& overlong) {
  line.clear();
  complete = false;
  overlong = false;
  bool any = false;
  for (;;) {
    if (_start == _end && !_fill()) return any;
    any = true;
    const char* begin = _buffer.data() + _start;
    const char* stop = _buffer.data() + _end;
    const char* newline = std::find(begin, stop, '\n');
    std::size_t length = static_cast<std::size_t>(newline - begin);
    // One byte more than the limit is kept, so that a CR before the LF still fits.
    std::size_t room = kMaxLineLength + 1 > line.size() ? kMaxLineLength + 1 - line.size() : 0;
    if (length > room) overlong = true;
    line.append(begin, std::min(length, room));
    _start += length;
    if (newline != stop) {
      ++_start;
      complete = true;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > kMaxLineLength) overlong = true;
      return true;
    }
  }
}

// Looks ahead without consuming: the local start walks the buffered lines, so next() still returns
// them. It answers true as soon as a line would yield a command or a refusal. It answers false
// only when the input has ended and all that is left is blank or comment, and true whenever
// finding out would mean waiting on the source.
bool BatchLineReader::mayHaveMoreLines() {
  for (;;) {
    // Every complete line left, and the rest once the input has ended.
    std::size_t start = _start;
    while (start < _end) {
      const char* begin = _buffer.data() + start;
      const char* stop = _buffer.data() + _end;
      const char* newline = std::find(begin, stop, '\n');
      if (newline == stop && !_ended) break;  // its end is still to come
      std::string text(begin, newline);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      std::vector<std::string> words;
      // A refusal counts as a line too, because next() returns it as one.
      if (!checkBatchLine(text, words).empty() || !words.empty()) return true;
      start = static_cast<std::size_t>(newline - _buffer.data()) + 1;
    }
    if (_ended) return false;
    // Nothing can be read without blocking, so more lines are assumed.
    if (!_source.readyNow()) return true;
    // Room for more behind what is left.
    if (_start > 0) {
      std::copy(_buffer.begin() + static_cast<std::ptrdiff_t>(_start),
                _buffer.begin() + static_cast<std::ptrdiff_t>(_end), _buffer.begin());
      _end -= _start;
      _start = 0;
    }
    if (_end == _buffer.size()) return true;  // a long line: it is one
    try {
      _fill();
    } catch (...) {
      return true;  // the error is reported when the lines are read
    }
  }
}

// Every physical line advances _number, including blank and comment lines passed over, so numbers
// match the input. An overlong line is refused at once with its text cut to the limit, before the
// UTF-8 and word checks. At the end it returns a fresh BatchLine that keeps the number of the last
// line read.
BatchLine BatchLineReader::next() {
  BatchLine result;
  std::string text;
  bool complete = false;
  bool overlong = false;
  while (_readPhysicalLine(text, complete, overlong)) {
    result.number = ++_number;
    if (overlong) {
      result.kind = BatchLine::Refused;
      result.text = text.substr(0, kMaxLineLength);
      result.reason = "the line is longer than 64 KiB";
      return result;
    }
    result.text = text;
    std::string reason = checkBatchLine(text, result.words);
    // A last line with words but no LF is refused; a blank or comment-only last line without LF is
    // not.
    if (reason.empty() && !complete && !result.words.empty()) {
      reason = "no line end after the last line";
    }
    if (!reason.empty()) {
      result.kind = BatchLine::Refused;
      result.words.clear();
      result.reason = reason;
      return result;
    }
    if (result.words.empty()) {  // blank or comment
      if (!_handSkipped) continue;
      result.kind = BatchLine::Skipped;
      return result;
    }
    result.kind = BatchLine::Command;
    return result;
  }
  result = BatchLine();
  result.number = _number;
  return result;
}

}  // namespace Client
}  // namespace RIDAVIZ
