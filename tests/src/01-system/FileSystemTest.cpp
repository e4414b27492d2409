/*
 * Tests the PosixIO wrappers around POSIX file calls, whose int results the tests expect to be 0
 * on success or an errno value. The calls go through FileSystem::current(). That is the posix()
 * implementation until a replacement such as FailingFileSystem is constructed, and replacements
 * nest, each holding only while it lives. FailingFileSystem can make a chosen call fail with a
 * given error and counts the calls it sees, so a test can see which system calls a PosixIO
 * function makes. The tests work on real files under a TempDirectory.
 */
#include "FileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FailingFileSystem.h"
#include "PosixIO.h"
#include "ScopedEnvironment.h"
#include "TestFiles.h"

using RIDAVIZ::Testing::FailingFileSystem;
using RIDAVIZ::Testing::readFile;
using RIDAVIZ::Testing::TempDirectory;
using RIDAVIZ::Testing::writeFile;
using Call = FailingFileSystem::Call;

TEST(FileSystem, AReplacementHoldsForItsLifeOnly) {
  // With no replacement in place, current() is the posix() instance itself, compared by address.
  EXPECT_EQ(&FileSystem::posix(), &FileSystem::current());
  {
    FailingFileSystem outer;
    EXPECT_EQ(&outer, &FileSystem::current());
    {
      FailingFileSystem inner;
      EXPECT_EQ(&inner, &FileSystem::current());
    }
    // Destroying the inner replacement restores the outer one, so replacements stack.
    EXPECT_EQ(&outer, &FileSystem::current());
  }
  EXPECT_EQ(&FileSystem::posix(), &FileSystem::current());
}

TEST(FileSystem, TheFileModuleCallsTheFileSystemInUse) {
  TempDirectory temp;
  writeFile(temp.path("file"), "content");
  FailingFileSystem files;
  files.fail(Call::Openat, EACCES);
  std::string content;
  EXPECT_EQ(EACCES, PosixIO::readRegularFile(temp.path("file"), 100, content));
  EXPECT_EQ(0, PosixIO::readRegularFile(temp.path("file"), 100, content));
  EXPECT_EQ("content", content);
  // There are two openat calls, one per read, but only one fstat, because the failed open never
  // reached the status check.
  EXPECT_EQ(2u, files.calls(Call::Openat));
  EXPECT_EQ(1u, files.calls(Call::Fstat));
}

TEST(FileSystem, ListingsLeaveOutTheDirectoryAndItsParent) {
  TempDirectory temp;
  writeFile(temp.path("a"), "");
  ASSERT_EQ(0, ::mkdir(temp.path("b").c_str(), 0700));
  // A dangling symlink still appears in the listing.
  ASSERT_EQ(0, ::symlink("missing", temp.path("c").c_str()));
  std::vector<std::string> names;
  ASSERT_EQ(0, PosixIO::listDirectory(temp.path(), names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), names);
  // On failure the output vector is emptied rather than left holding the previous listing.
  EXPECT_EQ(ENOENT, PosixIO::listDirectory(temp.path("missing"), names));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(ENOTDIR, PosixIO::listDirectory(temp.path("a"), names));
}

TEST(FileSystem, ATreeIsRemovedWithoutFollowingItsLinks) {
  TempDirectory temp;
  const std::string outside = temp.path("outside"), tree = temp.path("tree");
  ASSERT_EQ(0, ::mkdir(outside.c_str(), 0700));
  writeFile(outside + "/kept", "kept");
  ASSERT_EQ(0, ::mkdir(tree.c_str(), 0700));
  ASSERT_EQ(0, ::mkdir((tree + "/deeper").c_str(), 0700));
  writeFile(tree + "/deeper/file", "x");
  // The link points outside the tree, so removal must delete the link itself and not what it
  // points to.
  ASSERT_EQ(0, ::symlink(outside.c_str(), (tree + "/deeper/link").c_str()));
  EXPECT_EQ(0, PosixIO::removeTree(tree));
  struct stat info;
  // false asks for the status of a link itself without following it, so a leftover link would also
  // be found.
  EXPECT_EQ(ENOENT, PosixIO::statusOf(tree, info, false));
  EXPECT_EQ("kept", readFile(outside + "/kept"));
  // Nothing there is nothing to do; a single file goes as it is.
  EXPECT_EQ(0, PosixIO::removeTree(tree));
  // removeTree also removes a single regular file.
  EXPECT_EQ(0, PosixIO::removeTree(outside + "/kept"));
  EXPECT_EQ(ENOENT, PosixIO::statusOf(outside + "/kept", info));
}

TEST(FileSystem, StatusWithAndWithoutTheLink) {
  TempDirectory temp;
  writeFile(temp.path("file"), "12345");
  ASSERT_EQ(0, ::symlink("file", temp.path("link").c_str()));
  struct stat info;
  // By default statusOf follows the link and reports the five-byte regular file behind it.
  ASSERT_EQ(0, PosixIO::statusOf(temp.path("link"), info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(5, info.st_size);
  // With false it reports the link itself.
  ASSERT_EQ(0, PosixIO::statusOf(temp.path("link"), info, false));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(ENOENT, PosixIO::statusOf(temp.path("missing"), info));
  // A path that continues through a regular file gives ENOTDIR, not ENOENT.
  EXPECT_EQ(ENOTDIR, PosixIO::statusOf(temp.path("file") + "/below", info));
}

TEST(FileSystem, LinksReadAndResolved) {
  TempDirectory temp;
  writeFile(temp.path("file"), "");
  // A target longer than the first buffer the read tries.
  const std::string longTarget = std::string(300, 'n') + "/" + std::string(200, 'm');
  ASSERT_EQ(0, ::symlink(longTarget.c_str(), temp.path("long").c_str()));
  ASSERT_EQ(0, ::symlink("file", temp.path("short").c_str()));
  std::string target;
  ASSERT_EQ(0, PosixIO::readLink(temp.path("long"), target));
  EXPECT_EQ(longTarget, target);
  ASSERT_EQ(0, PosixIO::readLink(temp.path("short"), target));
  EXPECT_EQ("file", target);
  // readLink on something that is not a link gives EINVAL.
  EXPECT_EQ(EINVAL, PosixIO::readLink(temp.path("file"), target));

  std::string resolved, expected;
  // The temp directory is resolved first because its own path may pass through links.
  ASSERT_EQ(0, PosixIO::resolvePath(temp.path(), expected));
  ASSERT_EQ(0, PosixIO::resolvePath(temp.path("short"), resolved));
  EXPECT_EQ(expected + "/file", resolved);
  ASSERT_EQ(0, ::symlink("missing", temp.path("dangling").c_str()));
  EXPECT_EQ(ENOENT, PosixIO::resolvePath(temp.path("dangling"), resolved));
  // The first component of the long target is 300 characters, longer than one name may be.
  EXPECT_EQ(ENAMETOOLONG, PosixIO::resolvePath(temp.path("long"), resolved));
}

TEST(FileSystem, NamesGivenAndTakenAway) {
  TempDirectory temp;
  writeFile(temp.path("a"), "first");
  writeFile(temp.path("b"), "second");
  EXPECT_EQ(0, PosixIO::linkPath(temp.path("a"), temp.path("c")));
  // linkPath will not replace an existing name, while renamePath next overwrites b with a's file.
  EXPECT_EQ(EEXIST, PosixIO::linkPath(temp.path("a"), temp.path("b")));
  EXPECT_EQ(0, PosixIO::renamePath(temp.path("a"), temp.path("b")));
  EXPECT_EQ("first", readFile(temp.path("b")));
  EXPECT_EQ(0, PosixIO::removeFile(temp.path("b").c_str()));
  EXPECT_EQ(ENOENT, PosixIO::removeFile(temp.path("b").c_str()));
  // c is a second hard link to the first file, so its content outlives the names a and b.
  EXPECT_EQ("first", readFile(temp.path("c")));
  EXPECT_EQ(0, PosixIO::makeDirectory(temp.path("d"), 0700));
  EXPECT_EQ(EEXIST, PosixIO::makeDirectory(temp.path("d"), 0700));
  EXPECT_EQ(ENOENT, PosixIO::renamePath(temp.path("missing"), temp.path("e")));
}

TEST(FileSystem, UniqueFilesAndDescriptors) {
  TempDirectory temp;
  // createUniqueFile replaces the six trailing X's in place.
  std::string first = temp.path("file-XXXXXX"), second = first;
  PosixIO::FileDescriptor one, two;
  ASSERT_EQ(0, PosixIO::createUniqueFile(first, one));
  ASSERT_EQ(0, PosixIO::createUniqueFile(second, two));
  EXPECT_NE(first, second);
  // Only the X's change, so the length stays the same.
  EXPECT_EQ(temp.path("file-").size() + 6, first.size());
  EXPECT_EQ(0, PosixIO::changeMode(one.get(), 0640));
  struct stat info;
  ASSERT_EQ(0, PosixIO::statusOf(one.get(), info));
  // The mask keeps the permission bits and drops the file-type bits.
  EXPECT_EQ(0640u, info.st_mode & 07777);
  std::string bad = temp.path("no-pattern");
  EXPECT_EQ(EINVAL, PosixIO::createUniqueFile(bad, one));
  // On failure the path is left unchanged.
  EXPECT_EQ(temp.path("no-pattern"), bad);

  // A copy onto another descriptor writes to the same file.
  ASSERT_EQ(0, PosixIO::duplicateOnto(one.get(), two.get()));
  ASSERT_EQ(0, PosixIO::writeAll(two.get(), "via copy", 8));
  EXPECT_EQ("via copy", readFile(first));
  // release hands back the raw descriptor without closing it, so the closes below act on it
  // directly.
  const int raw = two.release();
  EXPECT_TRUE(PosixIO::isOpen(raw));
  EXPECT_EQ(0, PosixIO::closeDescriptor(raw));
  EXPECT_FALSE(PosixIO::isOpen(raw));
  // A second close of the same number gives EBADF.
  EXPECT_EQ(EBADF, PosixIO::closeDescriptor(raw));
}

TEST(FileSystem, PlainOpensAndReadsInPieces) {
  TempDirectory temp;
  writeFile(temp.path("file"), "abcdef");
  PosixIO::FileDescriptor fd;
  ASSERT_EQ(0, PosixIO::openFile(temp.path("file"), O_RDONLY | O_CLOEXEC, fd));
  char buffer[4];
  std::size_t got = 0;
  // got receives the byte count, at most the buffer size; at end of file the result is 0 and got
  // is 0.
  ASSERT_EQ(0, PosixIO::readSome(fd.get(), buffer, sizeof buffer, got));
  EXPECT_EQ("abcd", std::string(buffer, got));
  ASSERT_EQ(0, PosixIO::readSome(fd.get(), buffer, sizeof buffer, got));
  EXPECT_EQ("ef", std::string(buffer, got));
  ASSERT_EQ(0, PosixIO::readSome(fd.get(), buffer, sizeof buffer, got));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(ENOENT, PosixIO::openFile(temp.path("missing"), O_RDONLY, fd));
  // The mode argument applies when O_CREAT creates the file; because of O_EXCL the second create
  // fails.
  ASSERT_EQ(0, PosixIO::openFile(temp.path("new"), O_WRONLY | O_CREAT | O_EXCL, fd, 0640));
  EXPECT_EQ(EEXIST, PosixIO::openFile(temp.path("new"), O_WRONLY | O_CREAT | O_EXCL, fd, 0640));
  struct statvfs space;
  // fileSystemStatus fills a statvfs for the file system that holds the path.
  EXPECT_EQ(0, PosixIO::fileSystemStatus(temp.path(), space));
  EXPECT_EQ(ENOENT, PosixIO::fileSystemStatus(temp.path("missing"), space));
}
