/*
 * Checks Trust's verdicts on file metadata. A table of cases gives Trust::judge a made-up stat
 * record, a use and a judging user, then compares the verdict's trusted flag and reason with the
 * expected reason, where an empty reason means trusted. Another test reads Trust::Rules::kRows to
 * check that each use ends with a row that matches anything. The groupShared callbacks count their
 * calls, which shows the user database is asked only where a group-writable mode decides. The last
 * tests judge real paths and open descriptors, where links, missing names and non-directories give
 * either error codes or kUntrusted.
 */
#include "Trust.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "PosixIO.h"
#include "ScopedEnvironment.h"
#include "TestFiles.h"
#include "TrustRules.h"

using RIDAVIZ::Testing::TempDirectory;
using RIDAVIZ::Testing::writeFile;
using Trust::Use;

namespace {

// Made-up ids: judge sees only these numbers, so they need not exist on the system.
constexpr unsigned kMe = 1000, kOther = 1001, kRoot = 0;
constexpr unsigned kMyGroup = 1000, kOtherGroup = 2000;

// Counts questions to the group database from both callbacks; it is reset only where a test checks
// it.
int databaseQuestions = 0;
// Answers for User::groupShared: onlyMe says no other user shares the group, shared says some do;
// each one counts itself as a question.
bool onlyMe(unsigned, const std::string&) { return ++databaseQuestions, false; }
bool shared(unsigned, const std::string&) { return ++databaseQuestions, true; }

// One judgement: the stat facts, the use, the judging user and the reason expected.
struct Case {
  Use use;
  mode_t mode;  // type and permissions
  unsigned owner;
  unsigned group;
  nlink_t links;
  bool privateGroup;   // the user's primary group has no other member
  unsigned me;         // the user judging
  const char* reason;  // "" for trusted
};

// Every rule of the table and each difference between the uses, for a user of uid 1000 and
// primary group 1000 (or root, where `me` says so).
// clang-format off
const Case kCases[] = {
    // Directories a walk to the store passes through.
    {Use::kPassage, S_IFDIR | 0700, kMe, kMyGroup, 2, false, kMe, ""},
    {Use::kPassage, S_IFDIR | 0755, kRoot, kRoot, 2, false, kMe, ""},
    {Use::kPassage, S_IFDIR | 0700, kOther, kOtherGroup, 2, false, kMe, "it belongs to user 1001"},
    {Use::kPassage, S_IFDIR | 01777, kRoot, kRoot, 2, false, kMe, ""},  // /tmp
    {Use::kPassage, S_IFDIR | 01777, kMe, kMyGroup, 2, false, kMe, "others can write it (mode 1777)"},
    {Use::kPassage, S_IFDIR | 01777, kOther, kOtherGroup, 2, false, kMe, "it belongs to user 1001"},
    {Use::kPassage, S_IFDIR | 0777, kRoot, kRoot, 2, false, kMe, "others can write it (mode 0777)"},
    {Use::kPassage, S_IFDIR | 0702, kMe, kMyGroup, 2, false, kMe, "others can write it (mode 0702)"},
    {Use::kPassage, S_IFDIR | 0770, kMe, kMyGroup, 2, true, kMe, ""},
    {Use::kPassage, S_IFDIR | 02775, kRoot, kMyGroup, 2, true, kMe, ""},
    {Use::kPassage, S_IFDIR | 0770, kMe, kMyGroup, 2, false, kMe, "its group 1000 can write it (mode 0770)"},
    {Use::kPassage, S_IFDIR | 0770, kMe, kOtherGroup, 2, true, kMe, "its group 2000 can write it (mode 0770)"},
    {Use::kPassage, S_IFREG | 0600, kMe, kMyGroup, 1, false, kMe, "it is not a directory"},
    // Links a walk follows: their permissions are nothing, their owner everything.
    {Use::kPassageLink, S_IFLNK | 0777, kMe, kMyGroup, 1, false, kMe, ""},
    {Use::kPassageLink, S_IFLNK | 0777, kRoot, kRoot, 1, false, kMe, ""},
    {Use::kPassageLink, S_IFLNK | 0777, kOther, kOtherGroup, 1, false, kMe,
     "it is a symbolic link that belongs to user 1001"},
    // The store directory and Backup/: the user's own, whose names nobody else can add.
    {Use::kOwnDirectory, S_IFDIR | 0700, kMe, kMyGroup, 2, false, kMe, ""},
    {Use::kOwnDirectory, S_IFDIR | 0770, kMe, kMyGroup, 2, true, kMe, ""},
    {Use::kOwnDirectory, S_IFDIR | 0770, kMe, kMyGroup, 2, false, kMe, "its group 1000 can write it (mode 0770)"},
    {Use::kOwnDirectory, S_IFDIR | 0755, kRoot, kRoot, 2, false, kMe, "it belongs to user 0"},
    {Use::kOwnDirectory, S_IFDIR | 0700, kOther, kOtherGroup, 2, false, kMe, "it belongs to user 1001"},
    {Use::kOwnDirectory, S_IFDIR | 01777, kRoot, kRoot, 2, false, kRoot, "others can write it (mode 1777)"},
    {Use::kOwnDirectory, S_IFDIR | 0700, kRoot, kRoot, 2, false, kRoot, ""},
    {Use::kOwnDirectory, S_IFLNK | 0777, kMe, kMyGroup, 1, false, kMe, "it is a symbolic link"},
    {Use::kOwnDirectory, S_IFREG | 0600, kMe, kMyGroup, 1, false, kMe, "it is not a directory"},
    // Where new private directories go.
    {Use::kCreateBelow, S_IFDIR | 0755, kRoot, kRoot, 2, false, kMe, ""},
    {Use::kCreateBelow, S_IFDIR | 0700, kMe, kMyGroup, 2, false, kMe, ""},
    {Use::kCreateBelow, S_IFDIR | 0755, kOther, kOtherGroup, 2, false, kMe, "belongs to user 1001"},
    // The settings file, its directory and a link in the directory's place.
    {Use::kInForce, S_IFREG | 0644, kMe, kMyGroup, 1, false, kMe, ""},
    {Use::kInForce, S_IFREG | 0644, kRoot, kRoot, 1, false, kMe, ""},
    {Use::kInForce, S_IFREG | 0644, kRoot, kRoot, 3, false, kMe, ""},
    {Use::kInForce, S_IFREG | 0644, kOther, kOtherGroup, 1, false, kMe, "owned by user 1001"},
    {Use::kInForce, S_IFREG | 0600, kOther, kOtherGroup, 1, false, kRoot, "owned by user 1001"},
    {Use::kInForce, S_IFREG | 0664, kMe, kMyGroup, 1, true, kMe, "writable by group or others (mode 0664)"},
    {Use::kInForce, S_IFREG | 0646, kMe, kMyGroup, 1, false, kMe, "writable by group or others (mode 0646)"},
    {Use::kInForce, S_IFDIR | 0755, kRoot, kRoot, 2, false, kMe, ""},
    {Use::kInForce, S_IFDIR | 01777, kRoot, kRoot, 2, false, kRoot, "writable by group or others (mode 1777)"},
    {Use::kInForce, S_IFDIR | 02775, kRoot, kRoot, 2, true, kRoot, "writable by group or others (mode 2775)"},
    {Use::kInForce, S_IFLNK | 0777, kMe, kMyGroup, 1, false, kMe, ""},
    {Use::kInForce, S_IFLNK | 0777, kRoot, kRoot, 1, false, kMe, ""},
    {Use::kInForce, S_IFLNK | 0777, kOther, kOtherGroup, 1, false, kMe, "a link owned by user 1001"},
    // The trace.
    {Use::kOwnOutput, S_IFREG | 0644, kMe, kMyGroup, 1, false, kMe, ""},
    {Use::kOwnOutput, S_IFREG | 0600, kRoot, kRoot, 1, false, kRoot, ""},
    {Use::kOwnOutput, S_IFREG | 0600, kRoot, kRoot, 1, false, kMe, "it is owned by user 0"},
    {Use::kOwnOutput, S_IFREG | 0600, kOther, kOtherGroup, 1, false, kRoot, "it is owned by user 1001"},
    {Use::kOwnOutput, S_IFREG | 0664, kMe, kMyGroup, 1, true, kMe, "it is writable by group or others (mode 0664)"},
    {Use::kOwnOutput, S_IFREG | 0606, kMe, kMyGroup, 1, false, kMe, "it is writable by group or others (mode 0606)"},
    {Use::kOwnOutput, S_IFREG | 0600, kMe, kMyGroup, 2, false, kMe, "it has 2 hard links"},
    {Use::kOwnOutput, S_IFLNK | 0777, kMe, kMyGroup, 1, false, kMe, "it is a symbolic link"},
    {Use::kOwnOutput, S_IFIFO | 0666, kMe, kMyGroup, 1, false, kMe, ""},
    {Use::kOwnOutput, S_IFIFO | 0600, kOther, kOtherGroup, 1, false, kMe, "it is owned by user 1001"},
    {Use::kOwnOutput, S_IFCHR | 0620, kMe, kMyGroup, 1, false, kMe, ""},  // a terminal, not open
    {Use::kOwnOutput, S_IFCHR | 0620, kOther, kOtherGroup, 1, false, kMe, "it is owned by user 1001"},
    {Use::kOwnOutput, S_IFDIR | 0700, kMe, kMyGroup, 2, false, kMe,
     "it is neither a regular file, a FIFO nor a terminal"},
    {Use::kOwnOutput, S_IFSOCK | 0600, kMe, kMyGroup, 1, false, kMe,
     "it is neither a regular file, a FIFO nor a terminal"},
    // A file a download replaces.
    {Use::kReplaced, S_IFREG | 0664, kMe, kMyGroup, 2, false, kMe, ""},
    {Use::kReplaced, S_IFREG | 0666, kOther, kOtherGroup, 1, false, kMe, "it is owned by user 1001"},
    {Use::kReplaced, S_IFREG | 0644, kRoot, kRoot, 1, false, kMe, "it is owned by user 0"},
};
// clang-format on

}  // namespace

// Builds a stat record holding only type, permissions, owner, group and link count, with every
// other field zero; the user's primary group is root's for root and 1000 for everyone else.
TEST(Trust, EveryRuleOnItsCase) {
  for (const Case& c : kCases) {
    struct stat info {};
    info.st_mode = c.mode;
    info.st_uid = c.owner;
    info.st_gid = c.group;
    info.st_nlink = c.links;
    Trust::User user;
    user.uid = c.me;
    user.gid = c.me == kRoot ? kRoot : kMyGroup;
    user.name = c.me == kRoot ? "root" : "someone";
    user.groupShared = c.privateGroup ? onlyMe : shared;
    const Trust::Verdict verdict = Trust::judge(info, c.use, user);
    // Names the failing case in the message: use number, mode in decimal, owner and judging uid.
    const std::string what = std::to_string(static_cast<int>(c.use)) + " " + std::to_string(c.mode) + " " +
                             std::to_string(c.owner) + " as " + std::to_string(c.me);
    // The trusted flag and an empty reason must agree, and the reason must match word for word.
    EXPECT_EQ(verdict.trusted, std::string(c.reason).empty()) << what;
    EXPECT_EQ(verdict.reason, c.reason) << what;
  }
}

// For each use, finds the last row of kRows that applies to it; a row with no facts required and
// none excluded matches any file, so judging that use always reaches a row.
TEST(Trust, EachUseEndsWithARowForAnything) {
  for (const Use use : {Use::kPassage, Use::kPassageLink, Use::kOwnDirectory, Use::kCreateBelow,
                        Use::kInForce, Use::kOwnOutput, Use::kReplaced}) {
    const Trust::Rules::Row* last = nullptr;
    for (const Trust::Rules::Row& row : Trust::Rules::kRows) {
      if (row.use == use) last = &row;
    }
    // Every use needs at least one row.
    ASSERT_NE(last, nullptr) << static_cast<int>(use);
    EXPECT_EQ(last->facts | last->excluded, 0u) << static_cast<int>(use);
  }
}

// Owned by root with group 1000. In 0755 the group cannot write, and in 01777 and 0777 the others'
// write bit decides without the group, so none of these three asks the database.
TEST(Trust, TheUserDatabasesAreAskedOnlyWhereAGroupWriteMatters) {
  Trust::User user;
  user.uid = kMe;
  user.gid = kMyGroup;
  user.name = "someone";
  user.groupShared = onlyMe;
  struct stat info {};
  info.st_uid = kRoot;
  info.st_gid = kMyGroup;
  databaseQuestions = 0;
  for (const mode_t mode : {S_IFDIR | 0755, S_IFDIR | 01777, S_IFDIR | 0777}) {
    info.st_mode = mode;
    Trust::judge(info, Use::kPassage, user);
  }
  EXPECT_EQ(databaseQuestions, 0);
  // In 0775 the group can write, so its membership matters: this asks one question, and onlyMe's
  // answer makes the directory trusted.
  info.st_mode = S_IFDIR | 0775;
  EXPECT_TRUE(Trust::judge(info, Use::kPassage, user).trusted);
  EXPECT_EQ(databaseQuestions, 1);
  // Nor without them: no group is then the user's own.
  user.groupShared = nullptr;
  EXPECT_EQ(Trust::judge(info, Use::kPassage, user).reason, "its group 1000 can write it (mode 0775)");
}

TEST(Trust, ADirectoryAtAPathAndTheLinkToIt) {
  TempDirectory temp;
  // Sets up own (0755), open (0777), a link to each and a plain file, then judges each path for
  // kInForce as the effective user.
  const std::string own = temp.path("own"), open = temp.path("open"), link = temp.path("link"),
                    toOpen = temp.path("to-open");
  ASSERT_EQ(0, ::mkdir(own.c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(open.c_str(), 0700));
  // Set with chmod after mkdir, because mkdir's mode passes through the umask, which usually
  // clears the others' write bit.
  ASSERT_EQ(0, ::chmod(open.c_str(), 0777));
  std::filesystem::create_directory_symlink(own, link);
  std::filesystem::create_directory_symlink(open, toOpen);
  writeFile(temp.path("file"), "x");
  const Trust::User me = Trust::effectiveUser();
  std::string reason;
  EXPECT_EQ(0, Trust::judgeDirectory(own, Use::kInForce, me, &reason));
  // The link is judged by the directory it leads to, which is trusted here.
  EXPECT_EQ(0, Trust::judgeDirectory(link, Use::kInForce, me, &reason));
  EXPECT_EQ(Trust::kUntrusted, Trust::judgeDirectory(open, Use::kInForce, me, &reason));
  EXPECT_EQ("writable by group or others (mode 0777)", reason);
  // The link to the open directory is refused because of what it leads to.
  EXPECT_EQ(Trust::kUntrusted, Trust::judgeDirectory(toOpen, Use::kInForce, me, &reason));
  // A path that is not a directory, or a missing name, comes back as an errno value rather than as
  // kUntrusted.
  EXPECT_EQ(ENOTDIR, Trust::judgeDirectory(temp.path("file"), Use::kInForce, me, &reason));
  EXPECT_EQ(ENOENT, Trust::judgeDirectory(temp.path("missing"), Use::kInForce, me, &reason));
  // Where a link is refused itself, what it leads to is not looked at.
  reason.clear();
  EXPECT_EQ(Trust::kUntrusted, Trust::judgeDirectory(link, Use::kOwnDirectory, me, &reason));
  EXPECT_EQ("it is a symbolic link", reason);
  // Only root can give the link to another user; the link's owner alone then makes it untrusted,
  // though its target is trusted.
  if (::geteuid() == 0) {
    ASSERT_EQ(0, ::lchown(link.c_str(), 65534, 65534));
    EXPECT_EQ(Trust::kUntrusted, Trust::judgeDirectory(link, Use::kInForce, me, &reason));
    EXPECT_EQ("a link owned by user 65534", reason);
  }
}

TEST(Trust, AnOpenFileIsJudgedByItsDescriptor) {
  TempDirectory temp;
  writeFile(temp.path("log"), "x");
  ASSERT_EQ(0, ::chmod(temp.path("log").c_str(), 0600));
  // A second hard name raises the link count to 2, which kOwnOutput refuses and kInForce accepts.
  ASSERT_EQ(0, ::link(temp.path("log").c_str(), temp.path("second").c_str()));
  PosixIO::FileDescriptor fd;
  ASSERT_EQ(0, PosixIO::openFile(temp.path("log"), O_RDONLY, fd));
  std::string reason;
  EXPECT_EQ(Trust::kUntrusted,
            Trust::judgeDescriptor(fd.get(), Use::kOwnOutput, Trust::effectiveUser(), &reason));
  EXPECT_EQ("it has 2 hard links", reason);
  EXPECT_EQ(0, Trust::judgeDescriptor(fd.get(), Use::kInForce, Trust::effectiveUser(), &reason));
  // /dev/null is a character device but no terminal.
  ASSERT_EQ(0, PosixIO::openFile("/dev/null", O_RDONLY, fd));
  struct stat info {};
  ASSERT_EQ(0, ::fstat(fd.get(), &info));
  Trust::User me = Trust::effectiveUser();
  // The judging uid is set to the device's owner, so ownership passes and only the file's kind
  // decides.
  me.uid = info.st_uid;
  EXPECT_EQ(Trust::kUntrusted, Trust::judgeDescriptor(fd.get(), Use::kOwnOutput, me, &reason));
  EXPECT_EQ("it is neither a regular file, a FIFO nor a terminal", reason);
}
