/*
 * Checks that ServerTextWriter escapes server text only on streams that are terminals, and passes
 * it byte for byte to pipes. StreamConsole reports a terminal flag for stdout and for stderr on
 * their own, and keeps what each stream receives in out and err. The tests cover the static
 * writeWhole for both streams, a writer fed in pieces whose destructor ends the text, and
 * writeBytes with a NUL byte.
 */
#include "ServerTextWriter.h"

#include <gtest/gtest.h>

#include <string>

#include "ScriptedConsole.h"

using RIDAVIZ::Client::ServerTextWriter;

namespace {

// A console whose streams are terminals or not, as the test says; writes are kept per stream.
class StreamConsole : public RIDAVIZ::Testing::ScriptedConsole {
 public:
  // Index 0 holds the stdout flag and index 1 the stderr flag, matching the mapping in isTerminal.
  StreamConsole(bool stdoutTerminal, bool stderrTerminal) : _terminal{stdoutTerminal, stderrTerminal} {}
  bool isTerminal(bool toStdErr) override { return _terminal[toStdErr ? 1 : 0]; }
  void write(std::string_view text, bool toStdErr) override { (toStdErr ? err : out).append(text); }
  // writeBytes has no stream argument, so its bytes always land in out.
  void writeBytes(const std::string& bytes) override { out += bytes; }
  std::string out;
  std::string err;

 private:
  bool _terminal[2];
};

const std::string kHostile = "a\x1b]0;t\x07\r\xc2\x9b\xff\r\n";
// What a terminal gets for kHostile: each control or invalid byte becomes a \xNN escape, while the
// final CR LF passes unchanged.
const std::string kShown = "a\\x1b]0;t\\x07\\x0d\\xc2\\x9b\\xff\r\n";

}  // namespace

// All four flag combinations are tried, so that escaping on one stream is shown to leave the other
// stream untouched.
TEST(ServerTextWriter, EachStreamIsJudgedOnItsOwn) {
  const struct {
    bool stdoutTerminal;
    bool stderrTerminal;
    std::string out;
    std::string err;
  } cases[] = {
      {true, true, kShown, kShown},
      {true, false, kShown, kHostile},
      {false, true, kHostile, kShown},
      {false, false, kHostile, kHostile},
  };
  for (const auto& c : cases) {
    StreamConsole console(c.stdoutTerminal, c.stderrTerminal);
    ServerTextWriter::writeWhole(console, kHostile);
    ServerTextWriter::writeWhole(console, kHostile, true);
    EXPECT_EQ(console.out, c.out) << c.stdoutTerminal;
    EXPECT_EQ(console.err, c.err) << c.stderrTerminal;
  }
}

// The pieces split a CR from its LF and cut a three-byte UTF-8 character after its second byte.
// The writer holds back "\r" until "\n" arrives and then passes CR LF. It holds "\xe2\x82" until
// "\xac" completes the character. The last "\r" has no byte after it, so only the destructor
// settles it: escaped as \x0d on a terminal, kept as it is on a pipe.
TEST(ServerTextWriter, PiecesOfOneTextAndTheEndOfIt) {
  for (bool terminal : {false, true}) {
    StreamConsole console(terminal, terminal);
    {
      ServerTextWriter writer(console);
      writer.write("x\r");
      writer.write("\ny\xe2\x82");
      writer.write("\xac\r");
      // The destructor ends the text: the CR held back is shown.
    }
    EXPECT_EQ(console.out, terminal ? "x\r\ny\xe2\x82\xac\\x0d" : "x\r\ny\xe2\x82\xac\r") << terminal;
  }
}

TEST(ServerTextWriter, BytesWithNulPassToAPipeAndAreEscapedOnATerminal) {
  // The length 10 is given so that the NUL at index 4 is kept: 4 + 1 + 1 + 3 + 1 bytes.
  const std::string bytes("help\0\x1b[8m\n", 10);
  StreamConsole pipe(false, false);
  ServerTextWriter(pipe).writeBytes(bytes);
  EXPECT_EQ(pipe.out, bytes);
  StreamConsole terminal(true, true);
  ServerTextWriter(terminal).writeBytes(bytes);
  EXPECT_EQ(terminal.out, "help\\x00\\x1b[8m\n");
}
