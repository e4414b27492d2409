#include "CLIConsoleUtils.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "CLIException.h"
#include "CodeOf.h"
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

// The process-wide effects (signal disposition, descriptors, the lost-output mark) are tried in a
// child process of their own.
using ConsoleDeathTest = ::testing::Test;

TEST_F(ConsoleDeathTest, ClosedDescriptorsOpenOnDevNull) {
  auto check = [] {
    struct stat null;
    if (::stat("/dev/null", &null) != 0) std::_Exit(10);
    int fds[2];
    if (pipe(fds) != 0) std::_Exit(11);
    dup2(fds[1], 1);  // open: left alone
    close(0);
    close(2);
    Platform::prepareStandardStreams();
    for (int fd : {0, 2}) {
      struct stat info;
      if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || info.st_rdev != null.st_rdev)
        std::_Exit(20 + fd);
    }
    if ((fcntl(0, F_GETFL) & O_ACCMODE) != O_RDONLY || (fcntl(2, F_GETFL) & O_ACCMODE) != O_WRONLY)
      std::_Exit(30);
    struct stat out;
    struct stat pipeEnd;
    if (fstat(1, &out) != 0 || fstat(fds[1], &pipeEnd) != 0 || out.st_ino != pipeEnd.st_ino) std::_Exit(31);
    std::_Exit(0);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ConsoleDeathTest, ClosedPipeEndsOutputQuietlyAndOtherFailuresAreLost) {
  auto check = [] {
    Platform::prepareStandardStreams();
    int fds[2];
    if (pipe(fds) != 0) std::_Exit(10);
    close(fds[0]);
    dup2(fds[1], 1);
    // No signal ends the process; the closed pipe is no lost output.
    if (Platform::writeString("nobody reads this\n")) std::_Exit(11);
    if (Platform::isOutputLost()) std::_Exit(12);
    int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) std::_Exit(13);
    dup2(full, 2);
    if (Platform::writeString("disk full\n", true)) std::_Exit(14);
    std::_Exit(Platform::isOutputLost() ? 0 : 15);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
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

namespace {

// Waits until the terminal's echo is in the given state, for at most ten seconds.
bool awaitEcho(int terminal, bool on) {
  struct termios now;
  for (int i = 0; i < 10000; ++i) {
    if (tcgetattr(terminal, &now) == 0 && ((now.c_lflag & ECHO) != 0) == on) return true;
    usleep(1000);
  }
  return false;
}

// Everything the terminal has to show, without waiting.
std::string drain(int master) {
  int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  std::string shown;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(master, buffer, sizeof buffer)) > 0) shown.append(buffer, static_cast<size_t>(got));
  fcntl(master, F_SETFL, flags);
  return shown;
}

struct HiddenEntry {
  bool read = false;
  std::string password;
  std::string shown;  // what the terminal echoed
  tcflag_t flagsBefore = 0;
  tcflag_t flagsAfter = 0;
};

// A pseudo-terminal as standard input; `typed` is typed once echo is off, as a person at the
// keyboard would after the prompt.
HiddenEntry typeHidden(const std::string& typed) {
  HiddenEntry entry;
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty";
    return entry;
  }
  struct termios before;
  tcgetattr(slave, &before);
  entry.flagsBefore = before.c_lflag;
  int savedIn = dup(0);
  dup2(slave, 0);
  std::atomic<bool> done(false);
  std::thread typist([master, slave, &typed, &done] {
    if (!awaitEcho(slave, false)) return;
    ssize_t written = write(master, typed.data(), typed.size());
    // An entry that did not end where it should is ended by the next Enter, so that the test
    // fails on the entry instead of waiting for ever.
    for (int i = 0; i < 10000 && !done; ++i) usleep(1000);
    if (!done) written = write(master, "\r", 1);
    (void)written;
  });
  entry.read = Platform::readHiddenLine(entry.password);
  done = true;
  typist.join();
  struct termios after;
  tcgetattr(0, &after);
  entry.flagsAfter = after.c_lflag;
  dup2(savedIn, 0);
  close(savedIn);
  entry.shown = drain(master);
  close(master);
  close(slave);
  return entry;
}

}  // namespace

// Echo is off while the password is typed, editing keys act on the entry, and the terminal
// settings come back afterwards.
TEST(Console, HiddenLineOnATerminal) {
  const struct {
    std::string typed;
    const char* password;
  } cases[] = {
      {std::string("\x7fs3x\x08") + "cr\x1b[Aet\x7f" + "t\r", "s3cret"},  // erase, arrow key
      {"\r", ""},
      {"line\n", "line"},
      {"ab\x1b\r", "ab"},     // Esc, then Enter: the entry ends
      {"ab\x1b\x7f\r", "a"},  // Esc, then DEL: the byte before goes
      {"ab\x1b"
       "c\r",
       "abc"},                   // Esc, then a key: the key
      {"a\x1bOPb\r", "ab"},      // F1
      {"a\x1b[15~b\r", "ab"},    // F5
      {"a\x1b\x1b[Db\r", "ab"},  // Esc, then an arrow key
  };
  for (const auto& c : cases) {
    HiddenEntry entry = typeHidden(c.typed);
    EXPECT_TRUE(entry.read);
    EXPECT_EQ(entry.password, c.password);
    EXPECT_EQ(entry.flagsAfter, entry.flagsBefore);
    EXPECT_TRUE(entry.flagsBefore & ECHO);
    // Nothing typed came back as echo.
    for (char key : std::string(c.password))
      EXPECT_EQ(entry.shown.find(key), std::string::npos) << entry.shown;
  }
}

// Ctrl-Z during the entry: the terminal is as it was while the process is stopped, and once the
// shell has brought it back to the foreground (fg), echo is off again for the rest of the entry.
// The child of a forkpty plays the shell: it runs the reader as a job of its own and resumes it
// when told to.
TEST(Console, HiddenLineStaysHiddenAfterSuspendAndResume) {
  int result[2];
  int stopped[2];
  int resume[2];
  ASSERT_EQ(pipe(result), 0);
  ASSERT_EQ(pipe(stopped), 0);
  ASSERT_EQ(pipe(resume), 0);
  int master = -1;
  pid_t shell = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    // Keys typed before Ctrl-Z stay queued even when the reader has not taken them yet.
    struct termios terminal;
    tcgetattr(0, &terminal);
    terminal.c_lflag |= NOFLSH;
    tcsetattr(0, TCSANOW, &terminal);
    signal(SIGTTOU, SIG_IGN);  // a shell takes the terminal back from a stopped job
    pid_t reader = fork();
    if (reader == 0) {
      setpgid(0, 0);
      signal(SIGTTOU, SIG_DFL);
      while (tcgetpgrp(0) != getpid()) usleep(1000);
      std::string password;
      bool read = Platform::readHiddenLine(password);
      ssize_t written = write(result[1], password.data(), password.size());
      (void)written;
      std::_Exit(read ? 0 : 1);
    }
    setpgid(reader, reader);
    tcsetpgrp(0, reader);
    int status = 0;
    waitpid(reader, &status, WUNTRACED);
    if (!WIFSTOPPED(status)) std::_Exit(20);
    tcsetpgrp(0, getpgrp());
    ssize_t written = write(stopped[1], "s", 1);
    (void)written;
    char command;
    if (read(resume[0], &command, 1) != 1) std::_Exit(21);
    tcsetpgrp(0, reader);  // fg
    kill(-reader, SIGCONT);
    waitpid(reader, &status, 0);
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 22);
  }
  close(result[1]);
  close(stopped[1]);
  close(resume[0]);

  EXPECT_TRUE(awaitEcho(master, false));
  ASSERT_EQ(write(master, "ab\x1a", 3), 3);  // Ctrl-Z
  char note = 0;
  EXPECT_EQ(read(stopped[0], &note, 1), 1);
  struct termios whileStopped;
  ASSERT_EQ(tcgetattr(master, &whileStopped), 0);
  EXPECT_TRUE(whileStopped.c_lflag & ECHO);
  EXPECT_TRUE(whileStopped.c_lflag & ICANON);
  ASSERT_EQ(write(resume[1], "f", 1), 1);
  EXPECT_TRUE(awaitEcho(master, false)) << "echo stays on after fg";
  ASSERT_EQ(write(master, "cd\r", 3), 3);

  std::string password;
  char buffer[64];
  ssize_t got;
  while ((got = read(result[0], buffer, sizeof buffer)) > 0)
    password.append(buffer, static_cast<size_t>(got));
  int status = 0;
  waitpid(shell, &status, 0);
  std::string shown = drain(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(password, "abcd");
  EXPECT_EQ(shown.find("cd"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("ab"), std::string::npos) << shown;
  close(master);
  close(result[0]);
  close(stopped[0]);
  close(resume[1]);
}

TEST(Console, Utf8ToPathChecksTheText) {
  EXPECT_EQ(Platform::utf8ToPath(""), "");
  EXPECT_EQ(Platform::utf8ToPath("dir/\xc3\xa9t\xc3\xa9.txt"), "dir/\xc3\xa9t\xc3\xa9.txt");
  EXPECT_EQ(Platform::utf8ToPath("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80");
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"}) {
    EXPECT_EQ(RIDAVIZ::Testing::codeOf([&] { Platform::utf8ToPath(bad); }), 0x1000002);
  }
}
