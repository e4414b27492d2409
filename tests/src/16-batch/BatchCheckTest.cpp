/*
 * Tests checkBatchLines, which reads batch input from a ByteSource, decides for each line whether
 * it would run, be skipped or be refused, and passes one JSON verdict per line to a callback,
 * returning an exit status. TextSource serves a fixed string, and verdictText reduces each verdict
 * to a short text that the cases can compare.
 */
#include "BatchCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using RIDAVIZ::Client::ArgumentVector;
using RIDAVIZ::Client::ByteSource;
using RIDAVIZ::Client::checkBatchLines;

namespace {

// Serves the text in pieces of at most size bytes, continuing from _offset, and returns 0 once all
// of it is read, which a reader takes as the end of input.
class TextSource : public ByteSource {
 public:
  explicit TextSource(std::string text) : _text(std::move(text)) {}
  std::size_t read(char* buffer, std::size_t size) override {
    std::size_t count = std::min(size, _text.size() - _offset);
    std::copy_n(_text.data() + _offset, count, buffer);
    _offset += count;
    return count;
  }

 private:
  std::string _text;
  std::size_t _offset = 0;
};

struct Line {
  std::string input;     // one physical line with its LF (or without, last)
  std::string expected;  // "run a|b", "skip", or "refused <code> <status>: <detail>"
};

// A run verdict becomes "run" followed by its words joined by "|", so "run a|b" means the words a
// and b; a refusal becomes its hex code, status and detail, the detail empty when missing.
std::string verdictText(const nlohmann::json& verdict) {
  std::string kind = verdict.at("verdict");
  if (kind == "run") {
    std::string text = "run";
    for (std::size_t i = 0; i < verdict.at("words").size(); ++i)
      text += (i == 0 ? " " : "|") + verdict.at("words")[i].get<std::string>();
    return text;
  }
  if (kind == "skip") return "skip";
  return "refused " + verdict.at("code_hex").get<std::string>() + " " +
         std::to_string(verdict.at("status").get<int>()) + ": " + verdict.value("detail", "");
}

// Every line's verdict in order, with the refusals of the reader and of the command line; the
// status tells whether any was refused.
TEST(BatchCheck, EveryLineGetsItsVerdict) {
  // Blank and comment-only lines are skipped, quotes group words and a trailing # comment is
  // dropped. Refusals cover a client option at the start of a line, an open quote, a control
  // character with its 1-based column (the escape right after the 23 characters of the command is
  // column 24), a word with a double quote that cannot be sent, and a last line with no LF. A
  // backslash-escaped quote inside a word runs.
  const std::vector<Line> lines = {
      {"/net/if show -name eth0\n", "run /net/if|show|-name|eth0"},
      {"\n", "skip"},
      {"   # a note\n", "skip"},
      {"/stor/pool create -name 'p 1' -disks 3 # trailing comment\n",
       "run /stor/pool|create|-name|p 1|-disks|3"},
      {"help\n", "run help"},
      {"-saveUser\n",
       "refused 0x1000018 1: a line must begin with a command, not the client option -saveUser"},
      {"/sys/general set -contact \"ops\n", "refused 0x1000018 1: unterminated double quote"},
      {"/net/if show -name eth0\x1b[8m\n", "refused 0x1000018 1: control character U+001B at column 24"},
      {"/sys/general set -contact '\"x' ' -contact evil'\n",
       "refused 0x1000018 1: argument 4 of the command cannot be sent: it begins with a double quote, or "
       "holds "
       "one and must itself be quoted"},
      {"/sys/general set -name a\\\"b\n", "run /sys/general|set|-name|a\"b"},
      {"/net/if show", "refused 0x1000018 1: no line end after the last line"},
  };
  std::string input;
  for (const Line& line : lines) input += line.input;
  TextSource source(input);
  std::vector<std::string> written;
  // One refusal makes the status 1, yet every line still gets its verdict, numbered from 1.
  int status = checkBatchLines(ArgumentVector{"-d", "10.0.0.5", "-noHeader"}, false, source,
                               [&written](const std::string& line) { written.push_back(line); });
  EXPECT_EQ(status, 1);
  ASSERT_EQ(written.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].input);
    ASSERT_FALSE(written[i].empty());
    EXPECT_EQ(written[i].back(), '\n');
    nlohmann::json verdict = nlohmann::json::parse(written[i]);
    EXPECT_EQ(verdict.at("line"), i + 1);
    EXPECT_EQ(verdictText(verdict), lines[i].expected);
  }
}

// With no refusal the status is 0; empty input writes no verdict at all, so the count stays at 2.
TEST(BatchCheck, NoRefusalNoFailure) {
  TextSource source("/net/if show\n# done\n");
  std::size_t count = 0;
  EXPECT_EQ(checkBatchLines(ArgumentVector{}, true, source, [&count](const std::string&) { ++count; }), 0);
  EXPECT_EQ(count, 2u);
  TextSource empty("");
  EXPECT_EQ(checkBatchLines(ArgumentVector{}, false, empty, [&count](const std::string&) { ++count; }), 0);
  EXPECT_EQ(count, 2u);
}

}  // namespace
