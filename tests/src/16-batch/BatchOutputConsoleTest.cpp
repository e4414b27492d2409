/*
 * Checks BatchOutputConsole, which keeps each command's output in memory instead of showing it.
 * write stops at a NUL while writeBytes keeps it, and takeCaptured hands the text over and clears
 * it. More than kMaxCapturedText bytes throws a CLIException, and the console neither reads input
 * nor reports a terminal.
 */
#include "BatchOutputConsole.h"

#include <gtest/gtest.h>

#include <string>

#include "CLIException.h"
#include "CodeOf.h"

using RIDAVIZ::Client::BatchOutputConsole;
using RIDAVIZ::Testing::codeOf;

namespace {

TEST(BatchOutputConsole, CapturesEachCommandsTextUpToItsLimit) {
  BatchOutputConsole console(true);
  EXPECT_FALSE(console.isTerminal(false));
  console.write(std::string("ab\0cd", 5));  // text ends at NUL
  console.writeBytes(std::string("e\0f", 3));
  EXPECT_EQ(console.takeCaptured(), std::string("abe\0f", 5));
  EXPECT_EQ(console.takeCaptured(), "");

  const std::string almost(BatchOutputConsole::kMaxCapturedText - 1, 'x');
  console.write(almost);
  console.write("y");
  // almost plus "y" fills the limit exactly, so only "z" goes over and throws; the captured text
  // keeps everything before it.
  EXPECT_EQ(codeOf([&] { console.write("z"); }), 0x100000c);
  EXPECT_EQ(console.takeCaptured(), almost + "y");

  console.write(almost);
  try {
    console.writeBytes("12");
    ADD_FAILURE() << "no limit";
  } catch (const RIDAVIZ::Utils::CLIException& e) {
    EXPECT_EQ(e.getCode(), 0x100000c);
    EXPECT_EQ(e.getReason(), "the answer's DATA exceeds 16 MiB");
  }
  // A write that would cross the limit keeps the bytes that still fit: of "12", only "1".
  EXPECT_EQ(console.takeCaptured(), almost + "1");
}

TEST(BatchOutputConsole, NeverReadsAnAnswer) {
  BatchOutputConsole console(false);
  std::string line = "left";
  EXPECT_FALSE(console.readLine(line));
  // A failed read also empties the line passed in, rather than leaving its old text.
  EXPECT_EQ(line, "");
  line = "left";
  EXPECT_FALSE(console.readHiddenLine(line));
  EXPECT_EQ(line, "");
}

}  // namespace
