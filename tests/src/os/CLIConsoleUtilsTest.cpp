#include "CLIConsoleUtils.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "CLIException.h"
#include "TestSupport.h"
#include "UTF8Utils.h"

namespace Platform = RIDAVIZ::Client::Platform;
using RidavizTest::DescriptorCapture;
using RidavizTest::StdinFeed;

TEST(Console, WriteStringPassesBytesUnchangedUpToNul) {
  DescriptorCapture out(1);
  EXPECT_TRUE(Platform::writeString("h\xc3\xa9llo\r\n"));
  EXPECT_TRUE(Platform::writeString(""));
  EXPECT_TRUE(Platform::writeString(std::string("cut\0here\n", 9)));
  EXPECT_EQ(out.finish(), "h\xc3\xa9llo\r\ncut");
}

TEST(Console, StdoutAndStderrKeepTheirOrder) {
  // Both descriptors point at one pipe: unbuffered writes arrive in call order.
  DescriptorCapture out(1);
  int savedErr = dup(2);
  dup2(out.writeEnd(), 2);
  Platform::writeString("1\n");
  Platform::writeString("2\n", true);
  Platform::writeString("3\n");
  dup2(savedErr, 2);
  close(savedErr);
  EXPECT_EQ(out.finish(), "1\n2\n3\n");
}

TEST(Console, ClosedPipeEndsOutputWithoutSignal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  int saved = dup(1);
  dup2(fds[1], 1);
  bool written = Platform::writeString("nobody reads this\n");
  dup2(saved, 1);
  close(saved);
  close(fds[1]);
  EXPECT_FALSE(written);  // and the process is still alive: SIGPIPE did not end it
}

TEST(Console, ColouredTextIsPlainWhenRedirected) {
  Platform::enableColoring(true);
  DescriptorCapture out(1);
  Platform::writeColoredString("Heading", Platform::TextColor::Heading);
  EXPECT_EQ(out.finish(), "Heading");
}

TEST(Console, ReadLineTakesOneLineAtATime) {
  StdinFeed feed("first\r\nsecond\n\nlast");
  std::string line;
  EXPECT_TRUE(Platform::readLine(line));
  EXPECT_EQ(line, "first");
  std::string hidden = "kept:";
  EXPECT_TRUE(Platform::readHiddenLine(hidden));  // not a terminal: one plain line
  EXPECT_EQ(hidden, "kept:second");
  EXPECT_TRUE(Platform::readLine(line));
  EXPECT_EQ(line, "");
  EXPECT_TRUE(Platform::readLine(line));
  EXPECT_EQ(line, "last");  // an unterminated last line still counts
  EXPECT_FALSE(Platform::readLine(line));
  EXPECT_EQ(line, "");
}

// A pseudo-terminal as standard input: echo is off while the password is typed, editing keys
// act on the entry, and the terminal settings come back afterwards.
TEST(Console, HiddenLineOnATerminal) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);

  int savedIn = dup(0);
  dup2(slave, 0);
  // Type only once echo is off, as a person at the keyboard would after the prompt.
  std::thread typist([master, slave] {
    struct termios now;
    for (int i = 0; i < 10000; ++i) {
      if (tcgetattr(slave, &now) == 0 && !(now.c_lflag & ECHO)) break;
      usleep(1000);
    }
    const std::string typed = std::string("\x7fs3x\x08") + "cr\x1b[Aet\x7f" + "t\r";
    ssize_t written = write(master, typed.data(), typed.size());
    (void)written;
  });
  std::string password;
  bool read = Platform::readHiddenLine(password);
  typist.join();
  struct termios after;
  tcgetattr(0, &after);
  dup2(savedIn, 0);
  close(savedIn);

  EXPECT_TRUE(read);
  EXPECT_EQ(password, "s3cret");
  EXPECT_EQ(after.c_lflag, before.c_lflag);

  // Nothing typed came back as echo.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char echoed[256];
  ssize_t got = ::read(master, echoed, sizeof echoed);
  std::string echo = got > 0 ? std::string(echoed, static_cast<size_t>(got)) : "";
  EXPECT_EQ(echo.find("s3"), std::string::npos) << echo;
  EXPECT_EQ(echo.find("cr"), std::string::npos) << echo;
  close(master);
  close(slave);
}

TEST(Console, Utf8ToPathChecksTheText) {
  EXPECT_EQ(Platform::utf8ToPath(""), "");
  EXPECT_EQ(Platform::utf8ToPath("dir/\xc3\xa9t\xc3\xa9.txt"), "dir/\xc3\xa9t\xc3\xa9.txt");
  EXPECT_EQ(Platform::utf8ToPath("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80");
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"}) {
    try {
      Platform::utf8ToPath(bad);
      ADD_FAILURE() << "accepted invalid UTF-8";
    } catch (const RIDAVIZ::Utils::CLIException& e) {
      EXPECT_EQ(e.getCode(), 0x1000002);
    }
  }
}
