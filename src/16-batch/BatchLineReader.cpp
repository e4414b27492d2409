#include "BatchLineReader.h"

#include <algorithm>
#include <cstring>

#include "CLICommandLine.h"
#include "ShellWords.h"
#include "UTF8Utils.h"

namespace RIDAVIZ {
namespace Client {

namespace {

bool isCommentOrBlank(const std::string& text) {
  std::string::size_type first = text.find_first_not_of(" \t");
  return first == std::string::npos || text[first] == '#';
}

}  // namespace

std::string checkBatchLine(const std::string& text, std::vector<std::string>& words) {
  words.clear();
  if (text.find('\0') != std::string::npos) return "The line holds a NUL byte";
  if (!Platform::isValidUtf8(text)) return "The line is not UTF-8";
  if (isCommentOrBlank(text)) return std::string();
  switch (splitShellWords(text, words)) {
    case ShellWordsError::UnterminatedQuote:
      words.clear();
      return "The line has an unterminated quote";
    case ShellWordsError::TrailingBackslash:
      words.clear();
      return "The line ends with a backslash";
    case ShellWordsError::None:
      break;
  }
  if (words.empty() || !CommandLine::isValidCommandStart(words.front())) {
    std::string first = words.empty() ? std::string() : words.front();
    words.clear();
    return "\"" + first + "\" is not a command start";
  }
  return std::string();
}

bool BatchLineReader::_fill() {
  if (_ended) return false;
  if (_start == _end) _start = _end = 0;
  std::size_t got = _source.read(_buffer.data() + _end, _buffer.size() - _end);
  if (got == 0) _ended = true;
  _end += got;
  return got != 0;
}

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
      result.reason = "The line is longer than 64 KiB";
      return result;
    }
    result.text = text;
    std::string reason = checkBatchLine(text, result.words);
    if (reason.empty() && !complete && !result.words.empty()) {
      reason = "The last line has no line end";
    }
    if (!reason.empty()) {
      result.kind = BatchLine::Refused;
      result.words.clear();
      result.reason = reason;
      return result;
    }
    if (result.words.empty()) continue;  // blank or comment
    result.kind = BatchLine::Command;
    return result;
  }
  result = BatchLine();
  result.number = _number;
  return result;
}

}  // namespace Client
}  // namespace RIDAVIZ
