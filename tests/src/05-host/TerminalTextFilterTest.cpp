#include "TerminalTextFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataSink.h"

using RIDAVIZ::Client::TerminalTextFilter;

namespace {

struct EscapeCase {
  std::string in;
  std::string out;
};

// What a hostile server may send, and what a terminal must get instead.
const std::vector<EscapeCase>& cases() {
  static const std::vector<EscapeCase> table = {
      {"plain text\n", "plain text\n"},
      {"tab\there\r\nline\n", "tab\there\r\nline\n"},  // TAB, LF and CR LF pass
      {"", ""},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},          // window title
      {"\x1b[2J\x1b[8mhidden", "\\x1b[2J\\x1b[8mhidden"},  // clear screen, hidden text
      {"\x1bP$q\"p\x1b\\", "\\x1bP$q\"p\\x1b\\"},          // DCS request: the terminal would answer
      {"Continue?\x1b[2K\rDelete all? ", "Continue?\\x1b[2K\\x0dDelete all? "},  // CR without LF
      {"a\rb", "a\\x0db"},
      {"\r\r\n", "\\x0d\r\n"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x01\x08\x0b\x0c\x1f\x7f", "\\x01\\x08\\x0b\\x0c\\x1f\\x7f"},
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},  // C1 CSI in UTF-8
      {"\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
      {"\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},  // NBSP é € 😀
      {"\xe2\x80\xae", "\xe2\x80\xae"},                  // a format character, not a control: shown as it is
      {"\x9b"
       "31m",
       "\\x9b31m"},  // C1 as a lone byte: no UTF-8
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong "/"
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},           // overlong, three bytes
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\xe2\x82"
       "A",
       "\\xe2\\x82A"},             // cut short by another character
      {"\xe2\x82", "\\xe2\\x82"},  // cut short by the end
      {"\x80", "\\x80"},
      {"\r", "\\x0d"},
  };
  return table;
}

std::string filterPieces(const std::vector<std::string>& pieces) {
  TerminalTextFilter filter;
  std::string out;
  for (const std::string& piece : pieces) filter.filter(piece, out);
  filter.finish(out);
  return out;
}

}  // namespace

TEST(TerminalTextFilter, EscapesWhatATerminalWouldObey) {
  for (const EscapeCase& c : cases()) EXPECT_EQ(TerminalTextFilter::escape(c.in), c.out) << c.out;
}

TEST(TerminalTextFilter, TheSameAtEverySplitOfTheText) {
  for (const EscapeCase& c : cases()) {
    // Framed by text, so that a split also falls between a sequence and its neighbours.
    const std::string text = "<" + c.in + c.in + ">";
    const std::string expected = "<" + c.out + c.out + ">";
    for (std::size_t first = 0; first <= text.size(); ++first) {
      for (std::size_t second = first; second <= text.size(); ++second) {
        const std::vector<std::string> pieces = {text.substr(0, first), text.substr(first, second - first),
                                                 text.substr(second)};
        ASSERT_EQ(filterPieces(pieces), expected) << c.out << " split at " << first << ", " << second;
      }
    }
    std::vector<std::string> bytes;
    for (char byte : text) bytes.emplace_back(1, byte);
    EXPECT_EQ(filterPieces(bytes), expected) << c.out << " byte by byte";
  }
}

TEST(TerminalTextFilter, BehindTheResponseDataSinkAtEverySplit) {
  // The sink holds back cut characters itself and drops NUL bytes; the filter behind it must give
  // what it gives for the whole text without NULs.
  const std::string text = "a\r\n\xe2\x82\xac\x1b[2J\r\xc2\x9b\xf0\x9f\x98\x80\xe2\x82Z\r";
  const std::string expected = TerminalTextFilter::escape(text);
  for (std::size_t split = 0; split <= text.size(); ++split) {
    TerminalTextFilter filter;
    std::string out;
    RIDAVIZ::Protocol::DataSink sink([&](std::string_view piece, bool) { filter.filter(piece, out); });
    sink.write(text.data(), split);
    sink.write(text.data() + split, text.size() - split);
    sink.finish();
    filter.finish(out);
    EXPECT_EQ(out, expected) << "split at " << split;
  }
}

TEST(TerminalTextFilter, FinishWithNothingHeldWritesNothing) {
  TerminalTextFilter filter;
  std::string out;
  filter.filter("done\r\n", out);
  filter.finish(out);
  filter.finish(out);
  EXPECT_EQ(out, "done\r\n");
}
