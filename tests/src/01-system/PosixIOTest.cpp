#include "PosixIO.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "FailingFileSystem.h"
#include "ScopedEnvironment.h"
#include "TestFiles.h"

using RIDAVIZ::Testing::readFile;
using RIDAVIZ::Testing::TempDirectory;
using RIDAVIZ::Testing::writeFile;

namespace {

mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::size_t entries(const std::string& directory) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    (void)entry;
    ++count;
  }
  return count;
}

}  // namespace

TEST(PosixIO, AnAppendFileOfTheUsersOwn) {
  TempDirectory temp;
  // A new file: private, whatever the umask lets through.
  const mode_t savedMask = ::umask(0);
  PosixIO::FileDescriptor fd;
  std::string reason;
  const int created = PosixIO::openOwnAppendFile(temp.path("new.log"), fd, &reason);
  ::umask(savedMask);
  ASSERT_EQ(0, created);
  EXPECT_EQ(0600u, modeOf(temp.path("new.log")));
  // An own file that others can read: made private before anything is written; appended to.
  writeFile(temp.path("readable.log"), "first\n");
  ASSERT_EQ(0, ::chmod(temp.path("readable.log").c_str(), 0644));
  ASSERT_EQ(0, PosixIO::openOwnAppendFile(temp.path("readable.log"), fd, &reason));
  EXPECT_EQ(0600u, modeOf(temp.path("readable.log")));
  ASSERT_EQ(0, PosixIO::writeAll(fd.get(), "second\n", 7));
  EXPECT_EQ("first\nsecond\n", readFile(temp.path("readable.log")));
  // A link is never followed, whatever it leads to.
  std::filesystem::create_symlink(temp.path("readable.log"), temp.path("link.log"));
  EXPECT_EQ(ELOOP, PosixIO::openOwnAppendFile(temp.path("link.log"), fd, &reason));
  EXPECT_EQ("it is a symbolic link", reason);
  // A file others can write: refused, left as it was.
  writeFile(temp.path("shared.log"), "theirs\n");
  ASSERT_EQ(0, ::chmod(temp.path("shared.log").c_str(), 0666));
  EXPECT_EQ(PosixIO::kNotPrivate, PosixIO::openOwnAppendFile(temp.path("shared.log"), fd, &reason));
  EXPECT_EQ("it is writable by group or others (mode 0666)", reason);
  EXPECT_EQ(0666u, modeOf(temp.path("shared.log")));
  // A second name of a file of the user's own: refused, the file left as it was.
  writeFile(temp.path("victim"), "mine\n");
  ASSERT_EQ(0, ::chmod(temp.path("victim").c_str(), 0644));
  ASSERT_EQ(0, ::link(temp.path("victim").c_str(), temp.path("hard.log").c_str()));
  EXPECT_EQ(PosixIO::kNotPrivate, PosixIO::openOwnAppendFile(temp.path("hard.log"), fd, &reason));
  EXPECT_EQ("it has 2 hard links", reason);
  EXPECT_EQ("mine\n", readFile(temp.path("victim")));
  EXPECT_EQ(0644u, modeOf(temp.path("victim")));
  // A FIFO of the user's own, with a reader.
  ASSERT_EQ(0, ::mkfifo(temp.path("fifo").c_str(), 0600));
  PosixIO::FileDescriptor reader;
  ASSERT_EQ(0, PosixIO::openNonBlocking(temp.path("fifo"), O_RDONLY, reader));
  EXPECT_EQ(0, PosixIO::openOwnAppendFile(temp.path("fifo"), fd, &reason));
  // Anything else: refused.
  EXPECT_EQ(PosixIO::kNotPrivate, PosixIO::openOwnAppendFile("/dev/zero", fd, &reason));
  EXPECT_EQ("it is neither a regular file, a FIFO nor a terminal", reason);
}

TEST(PosixIO, AFailedAppendOpenStillSaysWhatIsRefused) {
  // The open's error does not tell what is at the name (a protected directory answers EACCES for
  // a link or a file of another user): what is found is judged all the same.
  TempDirectory temp;
  writeFile(temp.path("victim"), "mine\n");
  ASSERT_EQ(0, ::link(temp.path("victim").c_str(), temp.path("hard.log").c_str()));
  std::filesystem::create_symlink(temp.path("victim"), temp.path("link.log"));
  writeFile(temp.path("own.log"), "");
  struct Case {
    const char* name;
    const char* reason;
  };
  for (const Case& c : {Case{"hard.log", "it has 2 hard links"}, Case{"link.log", "it is a symbolic link"},
                        Case{"own.log", ""}}) {
    RIDAVIZ::Testing::FailingFileSystem failing;
    failing.fail(RIDAVIZ::Testing::FailingFileSystem::Call::Openat, EACCES);
    PosixIO::FileDescriptor fd;
    std::string reason;
    EXPECT_EQ(EACCES, PosixIO::openOwnAppendFile(temp.path(c.name), fd, &reason)) << c.name;
    EXPECT_EQ(c.reason, reason) << c.name;
  }
  EXPECT_EQ("mine\n", readFile(temp.path("victim")));
}

TEST(PosixIO, NothingIsCreatedBelowADirectoryOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  TempDirectory temp;
  ASSERT_EQ(0, ::mkdir(temp.path("theirs").c_str(), 0755));
  ASSERT_EQ(0, ::chown(temp.path("theirs").c_str(), 65534, 65534));
  std::string refused;
  EXPECT_EQ(PosixIO::kNotPrivate, PosixIO::makePrivateDirectories(temp.path("theirs/a/b"), &refused));
  EXPECT_EQ(temp.path("theirs") + " belongs to user 65534", refused);
  // Through a link of the user's own, the directory it leads to decides.
  std::filesystem::create_directory_symlink(temp.path("theirs"), temp.path("link"));
  EXPECT_EQ(PosixIO::kNotPrivate, PosixIO::makePrivateDirectories(temp.path("link/a"), &refused));
  EXPECT_TRUE(std::filesystem::is_empty(temp.path("theirs")));
  // Root's own directories and the user's take new directories.
  EXPECT_EQ(0, PosixIO::makePrivateDirectories(temp.path("mine/a/b"), &refused));
  EXPECT_TRUE(std::filesystem::is_directory(temp.path("mine/a/b")));
  // What exists already is no creation.
  EXPECT_EQ(0, PosixIO::makePrivateDirectories(temp.path("theirs"), &refused));
}

TEST(PosixIO, AnAppendFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDirectory temp;
  const std::string path = temp.path("theirs.log");
  writeFile(path, "theirs\n");
  ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
  ASSERT_EQ(0, ::chown(path.c_str(), 65534, 65534));
  PosixIO::FileDescriptor fd;
  std::string reason;
  EXPECT_EQ(PosixIO::kNotPrivate, PosixIO::openOwnAppendFile(path, fd, &reason));
  EXPECT_EQ("it is owned by user 65534", reason);
  EXPECT_EQ("theirs\n", readFile(path));
}

TEST(PosixIO, CallsInsideADirectoryNeverFollowTheNameTheyAreGiven) {
  TempDirectory temp;
  writeFile(temp.path("outside"), "outside\n");
  ASSERT_EQ(0, ::mkdir(temp.path("in").c_str(), 0700));
  std::filesystem::create_symlink(temp.path("outside"), temp.path("in/link"));
  ASSERT_EQ(0, ::mkfifo(temp.path("in/fifo").c_str(), 0600));
  PosixIO::FileDescriptor directory;
  ASSERT_EQ(0, PosixIO::openDirectory(temp.path("in"), directory));
  EXPECT_EQ(ENOTDIR, PosixIO::openDirectory(temp.path("outside"), directory));
  ASSERT_EQ(0, PosixIO::openDirectory(temp.path("in"), directory));
  // What is at a name, a link described itself.
  struct stat info;
  ASSERT_EQ(0, PosixIO::statusAt(directory.get(), "link", info));
  EXPECT_EQ("a symbolic link", PosixIO::kindName(info));
  ASSERT_EQ(0, PosixIO::statusAt(directory.get(), "fifo", info));
  EXPECT_EQ("a FIFO", PosixIO::kindName(info));
  ASSERT_EQ(0, PosixIO::statusAt(directory.get(), ".", info));
  EXPECT_EQ("a directory", PosixIO::kindName(info));
  EXPECT_EQ(ENOENT, PosixIO::statusAt(directory.get(), "missing", info));
  // New files with a random name of their own, never one that exists.
  std::string first, second;
  PosixIO::FileDescriptor fd;
  ASSERT_EQ(0, PosixIO::createUniqueFileAt(directory.get(), ".tmp-", first, fd));
  ASSERT_EQ(0, PosixIO::writeAll(fd.get(), "new\n", 4));
  ASSERT_EQ(0, PosixIO::createUniqueFileAt(directory.get(), ".tmp-", second, fd));
  EXPECT_NE(first, second);
  EXPECT_EQ(".tmp-", first.substr(0, 5));
  EXPECT_EQ(11u, first.size());
  // A rename over a link replaces the link, and the file it named keeps its content.
  ASSERT_EQ(0, PosixIO::renameAt(directory.get(), first, "link"));
  EXPECT_EQ("new\n", readFile(temp.path("in/link")));
  EXPECT_FALSE(std::filesystem::is_symlink(temp.path("in/link")));
  EXPECT_EQ("outside\n", readFile(temp.path("outside")));
  ASSERT_EQ(0, PosixIO::removeAt(directory.get(), second));
  EXPECT_EQ(ENOENT, PosixIO::removeAt(directory.get(), second));
  // An unnamed file gets its name inside the directory.
  PosixIO::FileDescriptor unnamed;
  const int opened = PosixIO::openUnnamedFileAt(directory.get(), 0600, unnamed);
  if (opened == EOPNOTSUPP) return;
  ASSERT_EQ(0, opened);
  ASSERT_EQ(0, PosixIO::writeAll(unnamed.get(), "unnamed", 7));
  std::string name;
  ASSERT_EQ(0, PosixIO::linkUnnamedFileAt(unnamed.get(), directory.get(), ".u-", name));
  EXPECT_EQ("unnamed", readFile(temp.path("in/" + name)));
}

TEST(PosixIO, AnUnnamedFileGetsItsNameOnlyWhenLinked) {
  TempDirectory temp;
  PosixIO::FileDescriptor fd;
  const int opened = PosixIO::openUnnamedFile(temp.path(), 0600, fd);
  if (opened == EOPNOTSUPP) GTEST_SKIP() << "no unnamed files on " << temp.path();
  ASSERT_EQ(0, opened);
  ASSERT_EQ(0, PosixIO::writeAll(fd.get(), "content", 7));
  EXPECT_EQ(0u, entries(temp.path()));
  std::string name;
  ASSERT_EQ(0, PosixIO::linkUnnamedFile(fd.get(), temp.path(), ".prefix-", name));
  EXPECT_EQ(temp.path() + "/.prefix-", name.substr(0, name.size() - 6));
  EXPECT_EQ("content", readFile(name));
  EXPECT_EQ(1u, entries(temp.path()));
  // A second name beside the first one, never over it.
  std::string second;
  ASSERT_EQ(0, PosixIO::linkUnnamedFile(fd.get(), temp.path(), ".prefix-", second));
  EXPECT_NE(name, second);
  EXPECT_EQ(2u, entries(temp.path()));
  // A file closed without a link is gone.
  PosixIO::FileDescriptor dropped;
  ASSERT_EQ(0, PosixIO::openUnnamedFile(temp.path(), 0600, dropped));
  ASSERT_EQ(0, PosixIO::writeAll(dropped.get(), "lost", 4));
  dropped.close();
  EXPECT_EQ(2u, entries(temp.path()));
  EXPECT_EQ(ENOENT, PosixIO::openUnnamedFile(temp.path("missing"), 0600, fd));
}
