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
    std::size_t count = std::min({size, _piece, _text.size() - _offset});
    std::copy_n(_text.data() + _offset, count, buffer);
    _offset += count;
    return count;
  }

 private:
  std::string _text;
  std::size_t _piece;
  std::size_t _offset = 0;
};

// A line's outcome as one text: "3: a|b|c" for a command, "3! reason" for a refusal.
std::vector<std::string> outcomes(const std::string& input, std::size_t piece = 1 << 20) {
  TextSource source(input, piece);
  BatchLineReader reader(source);
  std::vector<std::string> result;
  for (;;) {
    BatchLine line = reader.next();
    if (line.kind == BatchLine::End) return result;
    std::string text = std::to_string(line.number);
    if (line.kind == BatchLine::Refused) {
      text += "! " + line.reason;
    } else {
      text += ":";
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

const std::string kLong(BatchLineReader::kMaxLineLength - 3, 'x');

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
      {"hash inside a line is ordinary", "/a b#c #d\n", {"1: /a|b#c|#d"}},
      {"single quotes keep everything", "/a 'b c\\ $HOME \"'\n", {"1: /a|b c\\ $HOME \""}},
      {"double quotes keep escapes of four", "/a \"x\\\"y\\\\z\\$w\\n\"\n", {"1: /a|x\"y\\z$w\\n"}},
      {"backslash outside quotes", "/a b\\ c \\'d\n", {"1: /a|b c|'d"}},
      {"empty quoted words", "/a '' \"\"\n", {"1: /a||"}},
      {"adjacent quotes join", "/a x'y'\"z\"\n", {"1: /a|xyz"}},
      {"no expansion", "/a $HOME ~ * `ls`\n", {"1: /a|$HOME|~|*|`ls`"}},
      {"tabs separate", "/a\tb\t\tc\n", {"1: /a|b|c"}},
      {"client option first", "-saveUser\n", {"1! \"-saveUser\" is not a command start"}},
      {"upload first", "-upload f /a\n", {"1! \"-upload\" is not a command start"}},
      {"help options first",
       "-h\n-?\n--help\n-help\n",
       {"1! \"-h\" is not a command start", "2! \"-?\" is not a command start",
        "3! \"--help\" is not a command start", "4! \"-help\" is not a command start"}},
      {"certificate import first", "-certImport x\n", {"1! \"-certImport\" is not a command start"}},
      {"quoted word with blank first", "'/a b'\n", {"1! \"/a b\" is not a command start"}},
      {"unterminated single quote", "/a 'b\n/c\n", {"1! The line has an unterminated quote", "2: /c"}},
      {"unterminated double quote", "/a \"b\\\"\n", {"1! The line has an unterminated quote"}},
      {"trailing backslash", "/a b\\\n/c\n", {"1! The line ends with a backslash", "2: /c"}},
      {"trailing backslash before CR", "/a b\\\r\n", {"1! The line ends with a backslash"}},
      {"NUL byte", "/a b\0c\n/d\n"s, {"1! The line holds a NUL byte", "2: /d"}},
      {"NUL in a comment", "# \0\n"s, {"1! The line holds a NUL byte"}},
      {"invalid UTF-8", "/a \xff\n/b \xc3\xa9\n", {"1! The line is not UTF-8", "2: /b|\xc3\xa9"}},
      {"overlong encoding", "/a \xc0\xaf\n", {"1! The line is not UTF-8"}},
      {"last line without line end", "/a\n/b c", {"1: /a", "2! The last line has no line end"}},
      {"line at the limit", "/a " + kLong + "\n", {"1: /a|" + kLong}},
      {"line over the limit", "/a " + kLong + "xy\n/b\n", {"1! The line is longer than 64 KiB", "2: /b"}},
      {"line at the limit with CR", "/a " + kLong + "\r\n", {"1: /a|" + kLong}},
      {"binary input",
       "\x7f"
       "ELF\x02\x01\x01\0\0\n\x89PNG\r\n"s,
       {"1! The line holds a NUL byte", "2! The line is not UTF-8"}},
  };
}

TEST(BatchLineReader, OutcomeOfEveryLineWholeAndInPieces) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcomes(c.input), c.expected);
    EXPECT_EQ(outcomes(c.input, 1), c.expected);
    EXPECT_EQ(outcomes(c.input, 7), c.expected);
  }
}

TEST(BatchLineReader, KeepsTheLineAsWritten) {
  TextSource source("# c\n/a  'b c'\r\n", 3);
  BatchLineReader reader(source);
  BatchLine line = reader.next();
  EXPECT_EQ(line.kind, BatchLine::Command);
  EXPECT_EQ(line.number, 2u);
  EXPECT_EQ(line.text, "/a  'b c'");
  EXPECT_EQ(reader.next().kind, BatchLine::End);
  EXPECT_EQ(reader.next().kind, BatchLine::End);
}

}  // namespace
