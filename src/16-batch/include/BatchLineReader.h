#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace RIDAVIZ {
namespace Client {

// Where the lines of a batch come from: a file, standard input, or a text in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `buffer`; 0 at the end of the input (or when reading must stop).
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  // Whether a read would return at once (input, its end or an error is there).
  virtual bool readyNow() { return true; }
};

// One line of a batch as the reader hands it over.
struct BatchLine {
  enum Kind {
    Command,  // `words` hold the command start and its qualifiers
    Refused,  // nothing of the line may be sent; `reason` says why
    Skipped,  // a blank line or a comment (handed over only when asked for)
    End,      // no more lines
  };
  Kind kind = End;
  std::size_t number = 0;  // the 1-based physical line
  std::string text;        // as written, without its line end
  std::vector<std::string> words;
  std::string reason;
};

// Reads a batch line by line. A line ends at LF, and a CR before the LF is dropped. Every line is
// split into words (splitShellWords: an unquoted `#` that begins a word begins a comment), and
// blank lines and comments are skipped; every other line must begin with a valid command start.
// A line is refused, and reading goes on with the next one, when it is longer than
// kMaxLineLength, holds bytes that are not UTF-8 or a control character (U+0000 to U+001F but TAB,
// and U+007F; `cat` would not show them), does not split, or begins with anything else than a
// command start (a client option or activity). A last line without its LF is refused too: a
// producer cut in the middle of a line could otherwise send a different command. The reasons are
// sentences for the user ("unterminated double quote", "control character U+000D at column 17").
class BatchLineReader {
 public:
  static constexpr std::size_t kMaxLineLength = std::size_t{64} * 1024;

  // With `handSkipped`, blank lines and comments are handed over too (as Skipped).
  explicit BatchLineReader(ByteSource& source, bool handSkipped = false)
      : _source(source), _handSkipped(handSkipped) {}

  BatchLine next();

  // Whether a line that would be run or refused may follow, judged by what can be read without
  // waiting: false only when the input has ended and what is left holds only blanks and comments.
  bool mayHaveMoreLines();

 private:
  // The next physical line into `line`; false at the end of the input. `complete` tells whether
  // its LF was seen, `overlong` whether bytes past the limit were dropped.
  bool _readPhysicalLine(std::string& line, bool& complete, bool& overlong);
  bool _fill();

  ByteSource& _source;
  bool _handSkipped;
  std::vector<char> _buffer = std::vector<char>(std::size_t{16} * 1024);
  std::size_t _start = 0;
  std::size_t _end = 0;
  bool _ended = false;
  std::size_t _number = 0;
};

// The checks of one physical line (without LF or CR) that do not depend on its neighbours: an
// empty reason for a line to send (then `words` hold it) or to skip (then `words` are empty).
std::string checkBatchLine(const std::string& text, std::vector<std::string>& words);

}  // namespace Client
}  // namespace RIDAVIZ
