// The file module under failures of the calls beneath it, injected through FailingFileSystem.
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

namespace {

// The names in `directory`, sorted.
std::vector<std::string> namesIn(const std::string& directory) {
  // EXPECT rather than ASSERT, because gtest's fatal assertions can only return from void
  // functions; a failed listing still returns the names it gathered, sorted so that comparisons
  // don't depend on directory order.
  std::vector<std::string> names;
  EXPECT_EQ(0, PosixIO::listDirectory(directory, names));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Each case makes one step of replaceFile fail and checks the rollback: the error comes back
// unchanged, the target still holds "old", and the temporary file is gone from the directory.
TEST(PosixIOFaults, AReplacementThatFailsLeavesTheOldContentAndNoTemporaryFile) {
  const struct Case {
    Call call;
    unsigned number;  // which call of its kind fails
    int error;
  } cases[] = {
      {Call::Mkostemp, 1, ENOSPC}, {Call::Fchmod, 1, EPERM}, {Call::Write, 1, ENOSPC},
      {Call::Write, 2, EDQUOT},    {Call::Fsync, 1, EIO},    {Call::Close, 1, EIO},
      {Call::Rename, 1, EXDEV},
  };
  // A fresh directory and FailingFileSystem for each case, so each case counts its calls from the
  // start.
  for (const Case& c : cases) {
    TempDirectory temp;
    writeFile(temp.path("settings"), "old");
    FailingFileSystem files;
    // With at most 4 bytes per write, "new content" (11 bytes) takes writes of 4, 4 and 3, so the
    // Write case numbered 2 fails with part of the content already in the temporary file.
    files.limitWrites(4);  // so that the content takes several writes
    files.fail(c.call, c.error, c.number);
    EXPECT_EQ(c.error, PosixIO::replaceFile(temp.path(), "settings", "new content", 0644))
        << static_cast<int>(c.call) << " " << c.number;
    EXPECT_EQ("old", readFile(temp.path("settings"))) << static_cast<int>(c.call);
    EXPECT_EQ(std::vector<std::string>{"settings"}, namesIn(temp.path())) << static_cast<int>(c.call);
  }
}

// The file's fsync is the first Fsync call and the directory's is the second; by then the rename
// has happened, so the new content is in place even though the error is reported.
TEST(PosixIOFaults, ADirectoryThatCannotBeSyncedFailsAfterTheRename) {
  TempDirectory temp;
  writeFile(temp.path("settings"), "old");
  FailingFileSystem files;
  // The file's own sync succeeds; the directory's fails.
  files.fail(Call::Fsync, EIO, 2);
  EXPECT_EQ(EIO, PosixIO::replaceFile(temp.path(), "settings", "new"));
  EXPECT_EQ("new", readFile(temp.path("settings")));
  EXPECT_EQ(std::vector<std::string>{"settings"}, namesIn(temp.path()));
  // A file system that cannot sync a directory at all is as durable as it gets.
  files.fail(Call::Fsync, EINVAL, 4);
  EXPECT_EQ(0, PosixIO::replaceFile(temp.path(), "settings", "newer"));
  EXPECT_EQ("newer", readFile(temp.path("settings")));
}

TEST(PosixIOFaults, InterruptedCallsAreRepeated) {
  TempDirectory temp;
  writeFile(temp.path("file"), "content");
  FailingFileSystem files;
  files.fail(Call::Openat, EINTR, 1, 2);
  files.fail(Call::Read, EINTR);
  std::string content;
  ASSERT_EQ(0, PosixIO::readRegularFile(temp.path("file"), 100, content));
  EXPECT_EQ("content", content);
  // Two interrupted openat calls plus the one that succeeds.
  EXPECT_EQ(3u, files.calls(Call::Openat));

  // Three interrupted writes, then a fourth that writes "replaced" whole, since no write limit is
  // set here.
  files.fail(Call::Write, EINTR, 1, 3);
  files.fail(Call::Fsync, EINTR);
  files.fail(Call::Open, EINTR);
  ASSERT_EQ(0, PosixIO::replaceFile(temp.path(), "file", "replaced"));
  EXPECT_EQ("replaced", readFile(temp.path("file")));
  EXPECT_EQ(4u, files.calls(Call::Write));

  PosixIO::FileDescriptor fd;
  files.fail(Call::Open, EINTR, 3);
  files.fail(Call::Flock, EINTR, 1, 2);
  ASSERT_EQ(0, PosixIO::openFile(temp.path("lock"), O_RDWR | O_CREAT, fd));
  EXPECT_EQ(0, PosixIO::lockExclusive(fd.get()));
  EXPECT_EQ(4u, files.calls(Call::Open));
  // Two interrupted flock calls plus the one that succeeds.
  EXPECT_EQ(3u, files.calls(Call::Flock));
  // Other failures are not repeated.
  files.fail(Call::Flock, ENOLCK, 4);
  EXPECT_EQ(ENOLCK, PosixIO::lockExclusive(fd.get()));
  // Still 4: the ENOLCK call was made once and not retried.
  EXPECT_EQ(4u, files.calls(Call::Flock));
}

TEST(PosixIOFaults, ShortWritesAreCompletedAndAFailureCountsWhatWasWritten) {
  TempDirectory temp;
  PosixIO::FileDescriptor fd;
  ASSERT_EQ(0, PosixIO::openFile(temp.path("out"), O_WRONLY | O_CREAT, fd));
  FailingFileSystem files;
  // Each write takes at most 3 bytes, so 10 bytes need writes of 3, 3, 3 and 1, which is 4 calls.
  files.limitWrites(3);
  const std::string data = "0123456789";
  std::size_t written = 0;
  ASSERT_EQ(0, PosixIO::writeAll(fd.get(), data.data(), data.size(), &written));
  EXPECT_EQ(10u, written);
  EXPECT_EQ(4u, files.calls(Call::Write));
  EXPECT_EQ(data, readFile(temp.path("out")));

  // Counting on from 4, calls 5 and 6 write 3 bytes each and call 7 fails, so written reports the
  // 6 bytes that reached the file, appended after the first 10.
  files.fail(Call::Write, ENOSPC, 7);
  EXPECT_EQ(ENOSPC, PosixIO::writeAll(fd.get(), data.data(), data.size(), &written));
  EXPECT_EQ(6u, written);
  EXPECT_EQ(data + "012345", readFile(temp.path("out")));
}

TEST(PosixIOFaults, AFailedReadEndsAWholeFileRead) {
  TempDirectory temp;
  writeFile(temp.path("file"), std::string(200000, 'x'));
  FailingFileSystem files;
  // The second read call fails, so the failure ends a read that is already under way.
  files.fail(Call::Read, EIO, 2);
  std::string content;
  EXPECT_EQ(EIO, PosixIO::readRegularFile(temp.path("file"), 1000000, content));
  PosixIO::FileBytes bytes;
  // The first read stopped at read call 2, so call 3 is the first of this one; the byte buffer is
  // left empty rather than holding part of the file.
  files.fail(Call::Read, EIO, 3);
  EXPECT_EQ(EIO, PosixIO::readRegularFile(temp.path("file"), 1000000, bytes));
  EXPECT_EQ(0u, bytes.size());
  // An fstat failure is passed through as well; the number counts Fstat calls across all three
  // reads.
  files.fail(Call::Fstat, EOVERFLOW, 3);
  EXPECT_EQ(EOVERFLOW, PosixIO::readRegularFile(temp.path("file"), 1000000, content));
}

TEST(PosixIOFaults, ListingsAndTreesReportTheirFailures) {
  TempDirectory temp;
  ASSERT_EQ(0, ::mkdir(temp.path("tree").c_str(), 0700));
  writeFile(temp.path("tree/a"), "");
  writeFile(temp.path("tree/b"), "");
  FailingFileSystem files;
  std::vector<std::string> names;
  // The first opendir fails, so nothing is listed and nothing needs closing.
  files.fail(Call::Opendir, EMFILE);
  EXPECT_EQ(EMFILE, PosixIO::listDirectory(temp.path("tree"), names));
  // A failure half way keeps what was listed before it, and the listing is closed.
  files.fail(Call::Readdir, EIO, 3);
  EXPECT_EQ(EIO, PosixIO::listDirectory(temp.path("tree"), names));
  EXPECT_EQ(3u, files.calls(Call::Readdir));
  EXPECT_LE(names.size(), 2u);  // what two of ".", "..", "a" and "b" gave
  // The failed opendir made no stream, so there is one close fewer than there are opens.
  EXPECT_EQ(files.calls(Call::Opendir) - 1, files.calls(Call::Closedir));

  // The first unlink removes one of a and b and the second fails, leaving one file behind.
  files.fail(Call::Unlink, EROFS, 2);
  EXPECT_EQ(EROFS, PosixIO::removeTree(temp.path("tree")));
  EXPECT_EQ(1u, namesIn(temp.path("tree")).size());
  // This time the remaining file is unlinked and only the rmdir of the emptied tree fails; the
  // next call then removes it.
  files.fail(Call::Rmdir, EBUSY);
  EXPECT_EQ(EBUSY, PosixIO::removeTree(temp.path("tree")));
  EXPECT_EQ(0, PosixIO::removeTree(temp.path("tree")));
  EXPECT_TRUE(namesIn(temp.path()).empty());
}

TEST(PosixIOFaults, UnnamedFilesWhereTheSystemHasNone) {
  TempDirectory temp;
  PosixIO::FileDescriptor fd;
  const struct Case {
    Call call;
    int error, expected;
  } cases[] = {
      {Call::Access, ENOENT, EOPNOTSUPP},  // no /proc
      {Call::Open, EISDIR, EOPNOTSUPP},    // a kernel without O_TMPFILE
      {Call::Open, EOPNOTSUPP, EOPNOTSUPP},
      {Call::Open, ENOSPC, ENOSPC},
  };
  // The first matching call fails in each case. ENOENT from access, and EISDIR or EOPNOTSUPP from
  // open, all come back as EOPNOTSUPP, meaning no unnamed files are available; ENOSPC is a real
  // failure and comes back as itself.
  for (const Case& c : cases) {
    FailingFileSystem files;
    files.fail(c.call, c.error);
    EXPECT_EQ(c.expected, PosixIO::openUnnamedFile(temp.path(), 0600, fd)) << c.error;
  }
}

TEST(PosixIOFaults, AnUnnamedFileTriesAnotherNameWhileItsNameIsTaken) {
  TempDirectory temp;
  PosixIO::FileDescriptor fd;
  const int opened = PosixIO::openUnnamedFile(temp.path(), 0600, fd);
  // Skipped rather than failed where the directory's file system answers EOPNOTSUPP.
  if (opened == EOPNOTSUPP) GTEST_SKIP() << "no unnamed files here";
  ASSERT_EQ(0, opened);
  FailingFileSystem files;
  // The first two links find their name taken; the third, with a new name, succeeds.
  files.fail(Call::Linkat, EEXIST, 1, 2);
  std::string name;
  ASSERT_EQ(0, PosixIO::linkUnnamedFile(fd.get(), temp.path(), ".x-", name));
  EXPECT_EQ(3u, files.calls(Call::Linkat));
  // The returned name is a full path; dropping the directory and its slash leaves the only entry
  // in the directory.
  EXPECT_EQ(std::vector<std::string>{name.substr(temp.path().size() + 1)}, namesIn(temp.path()));
  // Never an endless search.
  files.failFrom(Call::Linkat, EEXIST, 4);
  EXPECT_EQ(EEXIST, PosixIO::linkUnnamedFile(fd.get(), temp.path(), ".y-", name));
  // From the fourth call on, every link fails with EEXIST; the search stops after 100 attempts
  // (calls 4 to 103) and reports EEXIST.
  EXPECT_EQ(103u, files.calls(Call::Linkat));
  // Failing the next getrandom call makes its error the result of linkUnnamedFile.
  files.fail(Call::Getrandom, EAGAIN, files.calls(Call::Getrandom) + 1);
  EXPECT_EQ(EAGAIN, PosixIO::linkUnnamedFile(fd.get(), temp.path(), ".z-", name));
}

TEST(PosixIOFaults, PrivateDirectoriesMadeByAnotherRunMeanwhile) {
  TempDirectory temp;
  const std::string path = temp.path("a/b");
  ASSERT_EQ(0, ::mkdir(temp.path("a").c_str(), 0700));
  ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));
  {
    // Another run creates the directory between the check and the mkdir: it is taken as it is.
    FailingFileSystem files;
    files.fail(Call::Stat, ENOENT);
    EXPECT_EQ(0, PosixIO::makePrivateDirectories(path));
    EXPECT_EQ(1u, files.calls(Call::Mkdir));
  }
  {
    FailingFileSystem files;
    // The first mkdir creates c and the second, for d, fails; c stays, and the error is passed
    // out.
    files.fail(Call::Mkdir, EACCES, 2);
    EXPECT_EQ(EACCES, PosixIO::makePrivateDirectories(temp.path("c/d")));
    struct stat info;
    EXPECT_EQ(0, PosixIO::statusOf(temp.path("c"), info));
  }
  {
    FailingFileSystem files;
    // A chmod failure on a directory just made is returned as the result.
    files.fail(Call::Chmod, EPERM);
    EXPECT_EQ(EPERM, PosixIO::makePrivateDirectories(temp.path("e")));
  }
}

TEST(PosixIOFaults, ANonBlockingOpenThatCannotBeMadeBlockingIsClosed) {
  TempDirectory temp;
  writeFile(temp.path("file"), "x");
  FailingFileSystem files;
  // The second fcntl call fails with EBADF.
  files.fail(Call::Fcntl, EBADF, 2);
  PosixIO::FileDescriptor fd;
  EXPECT_EQ(EBADF, PosixIO::openNonBlocking(temp.path("file"), O_RDONLY, fd));
  EXPECT_FALSE(fd.valid());
  // Each descriptor that was opened is closed again, and fd is left invalid.
  EXPECT_EQ(files.calls(Call::Openat), files.calls(Call::Close));
}
