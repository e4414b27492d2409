/*
 * Checks how BatchLineReader turns bytes into numbered batch lines. Each case feeds its text
 * through TextSource, which hands it out in pieces of a chosen size. outcomes() then flattens
 * every BatchLine the reader returns, up to End, into one string per line. Every case runs whole,
 * one byte at a time and seven bytes at a time, so a line split across reads must give the same
 * result. Later tests check that the line text is kept as written, and that mayHaveMoreLines looks
 * ahead without taking a line. For that look-ahead, WaitingSource's readyNow answers with a fixed
 * flag.
 */
#include "BatchLineReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using RIDAVIZ::Client::BatchLine;
using RIDAVIZ::Client::BatchLineReader;
using RIDAVIZ::Client::ByteSource;

namespace {

// Hands out a text in pieces of at most `piece` bytes, so that lines cross reads.
class TextSource : public ByteSource {
 public:
  TextSource(std::string text, std::size_t piece) : _text(std::move(text)), _piece(piece) {}
  std::size_t read(char* buffer, std::size_t size) override {
    // count is the smallest of the caller's room, the piece size and what remains, so once the
    // text is used up every read returns 0.
    std::size_t count = std::min({size, _piece, _text.size() - _offset});
    std::copy_n(_text.data() + _offset, count, buffer);
    _offset += count;
    return count;
  }

 private:
  std::string _text;
  std::size_t _piece;
  // Bytes already handed out; it never passes _text.size(), because count is capped by what
  // remains.
  std::size_t _offset = 0;
};

// A line's outcome as one text: "3: a|b|c" for a command, "3! reason" for a refusal.
std::vector<std::string> outcomes(const std::string& input, std::size_t piece = 1 << 20) {
  // The default piece of 1 << 20 bytes is larger than any case's input, so a call without a piece
  // size gets each text in one read.
  TextSource source(input, piece);
  BatchLineReader reader(source);
  std::vector<std::string> result;
  for (;;) {
    BatchLine line = reader.next();
    // Only End stops the collection, so lines after a refusal still appear, as in the
    // unterminated-quote case where "2: /c" follows "1! ...".
    if (line.kind == BatchLine::End) return result;
    std::string text = std::to_string(line.number);
    if (line.kind == BatchLine::Refused) {
      text += "! " + line.reason;
    } else {
      text += ":";
      // Words are joined by '|' after one space, so an empty word shows as nothing between bars:
      // '' and "" give "1: /a||".
      for (std::size_t i = 0; i < line.words.size(); ++i) text += (i == 0 ? " " : "|") + line.words[i];
    }
    result.push_back(text);
  }
}

struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> expected;
};

// Three bytes short of the limit, so "/a " plus kLong is exactly kMaxLineLength bytes; the two
// extra x's of the over-limit case pass it, while the CR of the CRLF case does not count.
const std::string kLong(BatchLineReader::kMaxLineLength - 3, 'x');

// Comment and blank lines leave no entry in an expected list but still advance the number, which
// is why a command after "# x" and a blank line is "3: /a".
std::vector<Case> cases() {
  using namespace std::string_literals;
  return {
      {"empty input", "", {}},
      {"comments and blanks only", "# inventory\n\n   \n\t# indented\n", {}},
      {"comment without line end at the end", "/a b\n# done", {"1: /a|b"}},
      {"plain command", "/sys/volume show\n", {"1: /sys/volume|show"}},
      {"help is a command start", "help\n", {"1: help"}},
      {"CR before LF dropped", "/a b\r\n/c\r\n", {"1: /a|b", "2: /c"}},
      {"CR alone before LF is a blank line", "\r\n/a\n", {"2: /a"}},
      {"numbers count skipped lines", "# x\n\n/a\n", {"3: /a"}},
      {"hash begins a comment only at the start of an unquoted word",
       "/a b#c #d 'e\n/a -name '#ops' \\#x \"#y\" ''#z\n",
       {"1: /a|b#c", "2: /a|-name|#ops|#x|#y|#z"}},
      {"comment after a command", "/a -name #ops\n", {"1: /a|-name"}},
      {"single quotes keep everything", "/a 'b c\\ $HOME \"'\n", {"1: /a|b c\\ $HOME \""}},
      {"double quotes keep escapes of four", "/a \"x\\\"y\\\\z\\$w\\n\"\n", {"1: /a|x\"y\\z$w\\n"}},
      {"backslash outside quotes", "/a b\\ c \\'d\n", {"1: /a|b c|'d"}},
      {"empty quoted words", "/a '' \"\"\n", {"1: /a||"}},
      {"adjacent quotes join", "/a x'y'\"z\"\n", {"1: /a|xyz"}},
      {"no expansion", "/a $HOME ~ * `ls`\n", {"1: /a|$HOME|~|*|`ls`"}},
      {"tabs separate", "/a\tb\t\tc\n", {"1: /a|b|c"}},
      {"client option first",
       "-saveUser\n",
       {"1! a line must begin with a command, not the client option -saveUser"}},
      {"upload first",
       "-upload f /a\n",
       {"1! a line must begin with a command, not the client option -upload"}},
      {"help options first",
       "-h\n-?\n--help\n-help\n",
       {"1! a line must begin with a command, not the client option -h",
        "2! a line must begin with a command, not the client option -?",
        "3! a line must begin with a command, not the client option --help",
        "4! a line must begin with a command, not the client option -help"}},
      {"certificate import first",
       "-certImport x\n",
       {"1! a line must begin with a command, not the client option -certImport"}},
      {"quoted word with blank first",
       "'/a b'\n",
       {"1! a line must begin with a command (an object path or help), not \"/a b\""}},
      {"unterminated single quote", "/a 'b\n/c\n", {"1! unterminated single quote", "2: /c"}},
      {"unterminated double quote", "/a \"b\\\"\n", {"1! unterminated double quote"}},
      {"trailing backslash", "/a b\\\n/c\n", {"1! a backslash ends the line", "2: /c"}},
      {"trailing backslash before CR", "/a b\\\r\n", {"1! a backslash ends the line"}},
      {"NUL byte", "/a b\0c\n/d\n"s, {"1! control character U+0000 at column 5", "2: /d"}},
      {"NUL in a comment", "# \0\n"s, {"1! control character U+0000 at column 3"}},
      {"invalid UTF-8", "/a \xff\n/b \xc3\xa9\n", {"1! the line is not UTF-8", "2: /b|\xc3\xa9"}},
      {"overlong encoding", "/a \xc0\xaf\n", {"1! the line is not UTF-8"}},
      {"last line without line end", "/a\n/b c", {"1: /a", "2! no line end after the last line"}},
      {"controls refused with their column in characters",
       "/sys/general set -contact 'x\ry'\n/a \x1b[31m\n/a \xc3\xa9\x01\n/a\x7f\n/a\r\r\n/a\tb\n",
       {"1! control character U+000D at column 29", "2! control character U+001B at column 4",
        "3! control character U+0001 at column 5", "4! control character U+007F at column 3",
        "5! control character U+000D at column 3", "6: /a|b"}},
      {"control in a comment", "/a # \x1b\n", {"1! control character U+001B at column 6"}},
      {"line at the limit", "/a " + kLong + "\n", {"1: /a|" + kLong}},
      {"line over the limit", "/a " + kLong + "xy\n/b\n", {"1! the line is longer than 64 KiB", "2: /b"}},
      {"line at the limit with CR", "/a " + kLong + "\r\n", {"1: /a|" + kLong}},
      {"binary input",
       "\x7f"
       "ELF\x02\x01\x01\0\0\n\x89PNG\r\n"s,
       {"1! control character U+007F at column 1", "2! the line is not UTF-8"}},
  };
}

// A piece of 1 splits every CRLF and every multi-byte UTF-8 character across reads; a piece of 7
// cuts lines at places unrelated to their structure.
TEST(BatchLineReader, OutcomeOfEveryLineWholeAndInPieces) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcomes(c.input), c.expected);
    EXPECT_EQ(outcomes(c.input, 1), c.expected);
    EXPECT_EQ(outcomes(c.input, 7), c.expected);
  }
}

TEST(BatchLineReader, KeepsTheLineAsWritten) {
  // Pieces of 3 bytes cut both the comment and the command, yet the text comes back whole, without
  // CR and line end, with its doubled blank and quotes.
  TextSource source("# c\n/a  'b c'\r\n", 3);
  BatchLineReader reader(source);
  BatchLine line = reader.next();
  EXPECT_EQ(line.kind, BatchLine::Command);
  EXPECT_EQ(line.number, 2u);
  EXPECT_EQ(line.text, "/a  'b c'");
  EXPECT_EQ(reader.next().kind, BatchLine::End);
  // Asked again after End, the reader returns End once more rather than failing.
  EXPECT_EQ(reader.next().kind, BatchLine::End);
}

}  // namespace

namespace {

// Ready with its text at once, or never ready: a pipe whose writer has not written more.
class WaitingSource : public TextSource {
 public:
  // The text is still handed out in one read; only readyNow differs, answering with the fixed
  // flag.
  WaitingSource(std::string text, bool ready) : TextSource(std::move(text), 1 << 20), _ready(ready) {}
  bool readyNow() override { return _ready; }

 private:
  bool _ready;
};

TEST(BatchLineReader, TellsWhetherALineMayFollow) {
  struct MoreCase {
    const char* name;
    std::string input;
    // How many lines to take before asking; each of them must be a command.
    int taken;
    bool ready;
    bool expected;
  };
  // Lines holding only comments or blanks do not count as more lines, but a refused line or an
  // unterminated last line does. When the source is not ready the answer is true, whether or not a
  // line is already buffered.
  const std::vector<MoreCase> cases = {
      {"a command follows", "/a\n/b\n", 1, true, true},
      {"the last command taken", "/a\n/b\n", 2, true, false},
      {"only comments and blanks follow", "/a\n# c\n\n  \n/b #x\n", 2, true, false},
      {"a refused line follows", "/a\n-saveUser\n", 1, true, true},
      {"a last line without line end follows", "/a\n/b", 1, true, true},
      {"blanks without line end follow", "/a\n   ", 1, true, false},
      {"input still open", "/a\n", 1, false, true},
      {"a command already read follows", "/a\n/b\n", 1, false, true},
  };
  for (const MoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    WaitingSource source(c.input, c.ready);
    BatchLineReader reader(source);
    for (int i = 0; i < c.taken; ++i) EXPECT_EQ(reader.next().kind, BatchLine::Command);
    EXPECT_EQ(reader.mayHaveMoreLines(), c.expected);
    // The look ahead takes nothing away.
    if (c.expected && c.ready) {
      EXPECT_NE(reader.next().kind, BatchLine::End);
    }
  }
}

}  // namespace
