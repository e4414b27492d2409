/*
 * Tests ConfigurationFile, which reads `key = value` text into a sorted KeyValueMap, writes such
 * maps back, and loads or saves them as files. The reading tests go from stream parsing through
 * file-level limits to ownership and permission checks, each failure checked by its CLIException
 * code. The saving tests check that the file is replaced whole, keeps its mode and link, and
 * leaves no stray entries behind. The small helpers read and write raw bytes and count directory
 * entries so tests can see exactly what is on disk.
 */
#include "ConfigurationFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>

#include "CLIException.h"
#include "CodeOf.h"
#include "ScopedEnvironment.h"

using RIDAVIZ::Client::ConfigurationFile;
using RIDAVIZ::Testing::TempDirectory;
using KeyValueMap = ConfigurationFile::KeyValueMap;

using RIDAVIZ::Testing::codeOf;

namespace {

// Binary mode keeps `\r` and every other byte as stored. A path that cannot be opened yields an
// empty string, because the iterator starts at its end.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream truncates the file, then is flushed and closed at the end of the statement,
// so the bytes are on disk before the next line runs.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Counts names in one directory, not recursively; `.` and `..` are not counted. Tests use it to
// prove that no temporary file was left behind.
int directoryEntries(const std::string& path) {
  int count = 0;
  for (std::filesystem::directory_iterator it(path), end; it != end; ++it) ++count;
  return count;
}

// A stream buffer whose reads fail after handing out `prefix`.
class FailingReadBuffer : public std::streambuf {
 public:
  // The whole prefix is put in the get area up front, so `underflow` runs only once it is used up.
  // With prefix "k = v\n", six characters are read and the seventh read throws.
  explicit FailingReadBuffer(const std::string& prefix) : _prefix(prefix) {
    setg(&_prefix[0], &_prefix[0], &_prefix[0] + _prefix.size());
  }

 protected:
  // The exception comes from the buffer, so the istream sees it as a failed read, not as end of
  // file.
  int_type underflow() override { throw std::ios_base::failure("read error"); }

 private:
  std::string _prefix;
};

}  // namespace

// Each line is split at its first `=`; key and value are trimmed of blanks, including `\t`, `\v`,
// `\f` and `\r`. For " \t k  k \t = \t v  v \r\n" that gives key "k  k" and value "v  v", with the
// inner spaces kept. `#` starts a comment only as a line's first non-blank character.
TEST(ConfigurationFile, ReadsTheFormat) {
  const struct {
    const char* text;
    KeyValueMap entries;
  } cases[] = {
      {"", {}},
      {"SecurityLevel = medium\n", {{"SecurityLevel", "medium"}}},
      {"SecurityLevel=high", {{"SecurityLevel", "high"}}},  // last line without a line feed
      {"a = 1\nb = 2", {{"a", "1"}, {"b", "2"}}},
      {"# comment\n\n   \n  \t# indented comment\nk = v\n#\n", {{"k", "v"}}},
      {"#k = v\n", {}},
      {"k = a#b\n", {{"k", "a#b"}}},
      {"k # x = v\n", {{"k # x", "v"}}},
      {"k = a=b=c\n", {{"k", "a=b=c"}}},
      {"k==v\n", {{"k", "=v"}}},
      {" \t k  k \t = \t v  v \r\n", {{"k  k", "v  v"}}},
      {"\v\fk=v\f\v\n", {{"k", "v"}}},
      {"k = 1\r\n\r\nk = 2\r\n", {{"k", "2"}}},  // the same key twice: the last wins
      {"b = 2\na = 1\n", {{"a", "1"}, {"b", "2"}}},
  };
  // A fresh stream per case, so no state carries over from a failed or partly read case.
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(ConfigurationFile::fromStream(in), c.entries) << c.text;
  }
}

// A line with no `=`, an empty key, or a value that trims to nothing rejects the whole input. This
// holds even when earlier lines were good, and even when a later line would set the same key
// again.
TEST(ConfigurationFile, MalformedLinesAreRejected) {
  const char* const cases[] = {
      "novalue\n",
      "good = 1\nbad\n",
      "good = 1\nbad",
      "= v\n",
      "  \t= v\n",
      "k =\n",
      "k = \t \r\n",
      "=\n",
      "SecurityLevel = \n# later lines do not matter\nSecurityLevel = low\n",
  };
  for (const char* text : cases) {
    std::istringstream in(text);
    EXPECT_EQ(codeOf([&] { ConfigurationFile::fromStream(in); }), 0x1000010) << text;
  }
}

// A read error right at the start, after a full line, or in the middle of a line without its line
// feed all fail. The lines read before the error are never returned as a result.
TEST(ConfigurationFile, ReadFailureIsReported) {
  const char* const prefixes[] = {"", "k = v\n", "k = v"};
  for (const char* prefix : prefixes) {
    FailingReadBuffer buffer(prefix);
    std::istream in(&buffer);
    EXPECT_EQ(codeOf([&] { ConfigurationFile::fromStream(in); }), 0x100000e) << prefix;
  }
}

// A missing file, a missing parent directory and a directory itself all get the same code as a
// failed read.
TEST(ConfigurationFile, FileThatCannotBeReadIsReported) {
  TempDirectory temp;
  const std::string cases[] = {temp.path("missing.conf"), temp.path("missing/x.conf"), temp.path()};
  for (const std::string& path : cases) {
    EXPECT_EQ(codeOf([&] { ConfigurationFile::fromFile(path); }), 0x100000e) << path;
  }
}

// Only a regular file of at most 64 KiB is read; anything else counts as unreadable, without
// waiting for a FIFO's writer or reading a device without end.
TEST(ConfigurationFile, OnlyASmallRegularFileIsRead) {
  // With this 21-byte line, `largest` is 21 + 65514 + 1 = 65536 bytes, exactly the limit, and
  // `larger` is 65537. The `#` run is a comment line, so only SecurityLevel is read back.
  TempDirectory temp;
  const std::string fifo = temp.path("fifo.conf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = temp.path("zero.conf");
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const std::string line = "SecurityLevel = high\n";
  const size_t limit = size_t{64} * 1024;
  const std::string largest = temp.path("largest.conf");
  writeBytes(largest, line + std::string(limit - line.size() - 1, '#') + "\n");
  const std::string larger = temp.path("larger.conf");
  writeBytes(larger, line + std::string(limit - line.size(), '#') + "\n");
  const std::string linked = temp.path("linked.conf");
  ASSERT_EQ(::symlink(largest.c_str(), linked.c_str()), 0);

  // A FIFO, a link to a device, an oversized file and `/dev/null` are all refused like a file that
  // cannot be read.
  for (const std::string& path : {fifo, zero, larger, std::string("/dev/null")}) {
    EXPECT_EQ(codeOf([&] { ConfigurationFile::fromFile(path); }), 0x100000e) << path;
  }
  // A symbolic link to a file within the limit is followed and read.
  for (const std::string& path : {largest, linked}) {
    EXPECT_EQ(ConfigurationFile::fromFile(path), (KeyValueMap{{"SecurityLevel", "high"}})) << path;
  }
}

// Lines come out in byte order of the keys, so "B" sorts before "a". A value containing `=` is
// written as it is and still reads back, because reading splits at the first `=`.
TEST(ConfigurationFile, WritesOneLinePerEntryInKeyOrder) {
  const struct {
    KeyValueMap entries;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{{"SecurityLevel", "medium"}}, "SecurityLevel = medium\n"},
      {{{"b", "2"}, {"a", "x = y"}, {"B", "3"}}, "B = 3\na = x = y\nb = 2\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    ConfigurationFile::saveToStream(c.entries, out);
    EXPECT_EQ(out.str(), c.text);
  }
}

TEST(ConfigurationFile, WriteFailureOnAStreamIsReported) {
  // With no buffer the stream has badbit set from the start, so the first write fails.
  std::ostream out(nullptr);  // no buffer: every write fails
  EXPECT_EQ(codeOf([&] { ConfigurationFile::saveToStream({{"k", "v"}}, out); }), 0x100000f);
  std::ostringstream unused;
  // An empty map writes nothing, so nothing fails; the test expects -1 from codeOf rather than the
  // write-failure code.
  EXPECT_EQ(codeOf([&] { ConfigurationFile::saveToStream({}, unused); }), -1);
}

// The new content is shorter than the old, so any leftover tail of the old file would show in
// `readBytes`.
TEST(ConfigurationFile, SaveToFileReplacesTheWholeFile) {
  TempDirectory temp;
  const std::string path = temp.path("settings.conf");
  writeBytes(path, "old = a much longer line than the new content\nsecond = line\n");
  ConfigurationFile::saveToFile(path, {{"SecurityLevel", "low"}});
  EXPECT_EQ(readBytes(path), "SecurityLevel = low\n");
  EXPECT_EQ(ConfigurationFile::fromFile(path), (KeyValueMap{{"SecurityLevel", "low"}}));
  EXPECT_EQ(directoryEntries(temp.path()), 1);  // no temporary file left behind
}

// An existing file's 0600 mode survives the save; a newly created file is expected to get 0644.
TEST(ConfigurationFile, SaveToFileKeepsModeOfExistingFile) {
  TempDirectory temp;
  const std::string existing = temp.path("existing.conf");
  writeBytes(existing, "k = v\n");
  ASSERT_EQ(::chmod(existing.c_str(), 0600), 0);
  ConfigurationFile::saveToFile(existing, {{"k", "w"}});
  const std::string created = temp.path("created.conf");
  ConfigurationFile::saveToFile(created, {{"k", "v"}});

  struct stat info;
  ASSERT_EQ(::stat(existing.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(created.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);  // readable by every user of the machine
}

// Each bad target fails with the write-failure code. Afterwards the directory must still hold only
// "plain" and "directory", "directory" only "inside", and "plain" its old bytes.
TEST(ConfigurationFile, SaveToFileFailuresAreReportedAndLeaveNothingBehind) {
  TempDirectory temp;
  writeBytes(temp.path("plain"), "a regular file");
  std::filesystem::create_directories(temp.path("directory/inside"));
  const std::string cases[] = {
      temp.path("missing/settings.conf"),  // the directory does not exist
      temp.path("plain/settings.conf"),    // the "directory" is a regular file
      temp.path("directory"),              // a directory is in the way of the rename
  };
  for (const std::string& path : cases) {
    EXPECT_EQ(codeOf([&] { ConfigurationFile::saveToFile(path, {{"k", "v"}}); }), 0x100000f) << path;
  }
  EXPECT_EQ(directoryEntries(temp.path()), 2);
  EXPECT_EQ(directoryEntries(temp.path("directory")), 1);
  EXPECT_EQ(readBytes(temp.path("plain")), "a regular file");
}

TEST(ConfigurationFile, SaveToFileInReadOnlyDirectoryFailsAndKeepsTheOldFile) {
  // Root ignores directory permissions, so the save would succeed and the test would prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  TempDirectory temp;
  const std::string directory = temp.path("readonly");
  std::filesystem::create_directories(directory);
  const std::string path = directory + "/settings.conf";
  writeBytes(path, "k = old\n");
  // Mode 0555 keeps the existing file writable but forbids creating or renaming names in its
  // directory. The save must fail without touching the old file or leaving a new entry behind.
  ASSERT_EQ(::chmod(directory.c_str(), 0555), 0);
  EXPECT_EQ(codeOf([&] { ConfigurationFile::saveToFile(path, {{"k", "new"}}); }), 0x100000f);
  ::chmod(directory.c_str(), 0755);
  EXPECT_EQ(readBytes(path), "k = old\n");
  EXPECT_EQ(directoryEntries(directory), 1);
}

// A file is refused if it or its directory can be written by group or others; the sticky bit does
// not exempt a directory. The reason shows the mode in four octal digits, so 01777 reads "mode
// 1777" and 0664 reads "mode 0664".
TEST(ConfigurationFile, AFileOthersCouldHaveWrittenIsNotRead) {
  TempDirectory temp;
  const std::string open = temp.path("open"), sticky = temp.path("sticky"), own = temp.path("own");
  // The directories are made 0700 first and widened with chmod, because mkdir's mode is cut down
  // by the umask.
  for (const std::string& directory : {open, sticky, own}) ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const struct {
    std::string path;
    mode_t mode;
    std::string reason;
  } cases[] = {
      {open + "/settings.conf", 0644,
       "its directory " + open + " is writable by group or others (mode 0777)"},
      {sticky + "/settings.conf", 0644,
       "its directory " + sticky + " is writable by group or others (mode 1777)"},
      {own + "/group.conf", 0664, "it is writable by group or others (mode 0664)"},
      {own + "/world.conf", 0646, "it is writable by group or others (mode 0646)"},
  };
  for (const auto& c : cases) {
    writeBytes(c.path, "SecurityLevel = low\n");
    // writeBytes creates files under the umask, so the group and other write bits under test are
    // set explicitly here.
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    try {
      ConfigurationFile::fromFile(c.path);
      ADD_FAILURE() << c.path << " was read";
    } catch (const RIDAVIZ::Client::UntrustedFileError& e) {
      EXPECT_EQ(e.getCode(), 0x100000e);
      EXPECT_EQ(e.path(), c.path);
      EXPECT_EQ(e.reason(), c.reason);
    }
  }
  // The same file where only its owner can change it is read.
  writeBytes(own + "/settings.conf", "SecurityLevel = low\n");
  ASSERT_EQ(::chmod((own + "/settings.conf").c_str(), 0644), 0);
  // A 0644 file in a 0700 directory owned by the current user passes every check.
  EXPECT_EQ(ConfigurationFile::fromFile(own + "/settings.conf"), (KeyValueMap{{"SecurityLevel", "low"}}));
}

TEST(ConfigurationFile, AFileOfAnotherUserIsNotRead) {
  // Only root can chown a file to another uid. The reason text names the owner by number.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDirectory temp;
  const std::string path = temp.path("settings.conf");
  writeBytes(path, "SecurityLevel = low\n");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  try {
    ConfigurationFile::fromFile(path);
    ADD_FAILURE() << "read";
  } catch (const RIDAVIZ::Client::UntrustedFileError& e) {
    EXPECT_EQ(e.reason(), "it is owned by user 65534");
  }
}

// A directory writable by others is refused as a save target, and nothing is created in it.
TEST(ConfigurationFile, SaveToFileRefusesADirectoryOthersCanWrite) {
  TempDirectory temp;
  const std::string open = temp.path("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  EXPECT_EQ(codeOf([&] { ConfigurationFile::saveToFile(open + "/settings.conf", {{"k", "v"}}); }), 0x100000f);
  EXPECT_EQ(directoryEntries(open), 0);
  // A link at the name does not lead the write into such a directory either.
  std::filesystem::create_symlink(open + "/settings.conf", temp.path("link.conf"));
  // Through a link, the check applies to the directory of the link's target, so this save is
  // refused as well.
  EXPECT_EQ(codeOf([&] { ConfigurationFile::saveToFile(temp.path("link.conf"), {{"k", "v"}}); }), 0x100000f);
  EXPECT_EQ(directoryEntries(open), 0);
}

// Saving through a link writes the target file and leaves the link in place; a dangling link gets
// its target created. `managed` then holds exactly the two target files and no temporaries.
TEST(ConfigurationFile, SaveToFileKeepsALinkAtItsPlace) {
  TempDirectory temp;
  std::filesystem::create_directories(temp.path("managed"));
  const std::string real = temp.path("managed/settings.conf");
  writeBytes(real, "k = old\n");
  ASSERT_EQ(::chmod(real.c_str(), 0666), 0);
  const std::string link = temp.path("settings.conf");
  std::filesystem::create_symlink("managed/settings.conf", link);
  // A link to a file that does not exist yet.
  const std::string dangling = temp.path("new.conf");
  std::filesystem::create_symlink("managed/new.conf", dangling);

  ConfigurationFile::saveToFile(link, {{"k", "new"}});
  ConfigurationFile::saveToFile(dangling, {{"k", "v"}});
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_EQ(readBytes(real), "k = new\n");
  EXPECT_EQ(readBytes(temp.path("managed/new.conf")), "k = v\n");
  EXPECT_EQ(directoryEntries(temp.path("managed")), 2);
  // The file keeps its permissions, but no longer lets others change it.
  struct stat info;
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  // The target's 0666 mode loses only its group and other write bits and becomes 0644.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}
