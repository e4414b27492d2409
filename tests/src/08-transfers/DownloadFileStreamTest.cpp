#include "DownloadFileStream.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "CLIException.h"
#include "FailingFileSystem.h"
#include "ParsedSwitch.h"
#include "ScopedEnvironment.h"
#include "TestFiles.h"

using namespace RIDAVIZ::Client;
using RIDAVIZ::Testing::parsedSwitch;
using RIDAVIZ::Testing::TempDirectory;
using RIDAVIZ::Utils::CLIException;

using RIDAVIZ::Testing::readFile;

namespace {

// The names in the directory, sorted, joined by blanks.
std::string listing(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

}  // namespace

TEST(DownloadFileStream, FileNameOfTheFinalUrl) {
  struct Case {
    const char* url;
    const char* name;  // nullptr: refused
    int code;
  } cases[] = {
      {"http://h:1/tovi/download/files/report.txt", "report.txt", 0},
      {"http://h:1/tovi/download/files/report%20one.txt?x=1&y=2", "report one.txt", 0},
      {"https://h/files/%C3%A9t%C3%A9.log", "\xc3\xa9t\xc3\xa9.log", 0},
      {"http://h/files/a?path=/b/c.txt", "c.txt", 0},  // the last "/" of the whole URL counts
      {"http://h/files/a.b.", "a.b.", 0},
      {"http://h/files/a%C2%A0nbsp", "a\xc2\xa0nbsp", 0},
      {"http://h/files/", nullptr, 0x1000002},
      {"no-slash", nullptr, 0x1000002},
      {"http://h/files/bad%zz", nullptr, 0x1000002},
      // Names that are no plain file name: refused before anything is written.
      {"http://h/files/?x=1", nullptr, 0x100001c},
      {"http://h/files/.", nullptr, 0x100001c},
      {"http://h/files/%2E%2E", nullptr, 0x100001c},
      {"http://h/files/..%2Fetc%2Fpasswd", nullptr, 0x100001c},
      {"http://h/files/a%5Cb", nullptr, 0x100001c},
      {"http://h/files/a%00b", nullptr, 0x100001c},
      // Hidden files, which a download into the home directory would replace.
      {"http://h/files/.bashrc", nullptr, 0x100001c},
      {"http://h/files/%2Essh", nullptr, 0x100001c},
      {"http://h/files/..%2E", nullptr, 0x100001c},
      // Control characters: C0, DEL and C1 (as UTF-8).
      {"http://h/files/a%0Ab", nullptr, 0x100001c},
      {"http://h/files/a%1B%5B2Jb", nullptr, 0x100001c},
      {"http://h/files/a%09b", nullptr, 0x100001c},
      {"http://h/files/a%7Fb", nullptr, 0x100001c},
      {"http://h/files/a%C2%9Bb", nullptr, 0x100001c},
      {"http://h/files/a%C2%80b", nullptr, 0x100001c},
      // An option to the next command that handles the file.
      {"http://h/files/-rf", nullptr, 0x100001c},
      {"http://h/files/-", nullptr, 0x100001c},
      {"http://h/files/%2Dn", nullptr, 0x100001c},
      {"http://h/files/a-b", "a-b", 0},
      // Invisible marks that make the name show as another: each listed range at both ends.
      {"http://h/files/x%E2%80%AEtxt.exe", nullptr, 0x100001c},  // U+202E: shows as xexe.txt
      {"http://h/files/a%E2%80%AAb", nullptr, 0x100001c},        // U+202A
      {"http://h/files/a%E2%80%8Bb", nullptr, 0x100001c},        // U+200B
      {"http://h/files/a%E2%80%8Fb", nullptr, 0x100001c},        // U+200F
      {"http://h/files/a%D8%9Cb", nullptr, 0x100001c},           // U+061C
      {"http://h/files/a%E2%81%A0b", nullptr, 0x100001c},        // U+2060
      {"http://h/files/a%E2%81%A4b", nullptr, 0x100001c},        // U+2064
      {"http://h/files/a%E2%81%A6b", nullptr, 0x100001c},        // U+2066
      {"http://h/files/a%E2%81%A9b", nullptr, 0x100001c},        // U+2069
      {"http://h/files/%EF%BB%BFa", nullptr, 0x100001c},         // U+FEFF
      {"http://h/files/ab%E2%80%AE", nullptr, 0x100001c},        // at the end
      // Their neighbours pass: blanks inside a name, ordinary punctuation and letters.
      {"http://h/files/a%E2%80%8Ab", "a\u200Ab", 0},  // hair space
      {"http://h/files/a%E2%80%AFb", "a\u202Fb", 0},  // narrow no-break space
      {"http://h/files/a%D8%9Bb", "a\u061Bb", 0},     // Arabic semicolon
      {"http://h/files/a%EF%BB%BEb", "a\uFEFEb", 0},  // Arabic letter form
      // Every other character that shows as nothing or as something else.
      {"http://h/files/a%E2%81%A5b", nullptr, 0x100001c},       // U+2065, ignorable though unassigned
      {"http://h/files/a%E2%81%AAb", nullptr, 0x100001c},       // U+206A, a format character
      {"http://h/files/a%C2%ADb", nullptr, 0x100001c},          // soft hyphen
      {"http://h/files/a%CD%8Fb", nullptr, 0x100001c},          // combining grapheme joiner
      {"http://h/files/flag%F3%A0%81%A7", nullptr, 0x100001c},  // tag character
      {"http://h/files/%E3%85%A4", nullptr, 0x100001c},         // U+3164, Hangul filler alone
      {"http://h/files/a%E2%A0%80b", nullptr, 0x100001c},       // U+2800, blank braille pattern
      {"http://h/files/a%E1%A0%8Eb", nullptr, 0x100001c},       // U+180E
      {"http://h/files/a%E1%85%9Fb", nullptr, 0x100001c},       // U+115F
      {"http://h/files/a%EF%BE%A0b", nullptr, 0x100001c},       // U+FFA0
      {"http://h/files/a%E2%80%A8b", nullptr, 0x100001c},       // line separator
      {"http://h/files/a%E2%80%A9b", nullptr, 0x100001c},       // paragraph separator
      {"http://h/files/a%EF%BF%B9b", nullptr, 0x100001c},       // U+FFF9, annotation anchor
      {"http://h/files/a%EF%BF%BEb", nullptr, 0x100001c},       // U+FFFE, a noncharacter
      {"http://h/files/a%EF%B7%90b", nullptr, 0x100001c},       // U+FDD0, a noncharacter
      {"http://h/files/a%F0%9F%BF%BFb", nullptr, 0x100001c},    // U+1FFFF, a noncharacter
      {"http://h/files/a%EE%80%80b", nullptr, 0x100001c},       // U+E000, private use
      {"http://h/files/a%E2%80%8Db", nullptr, 0x100001c},       // zero-width joiner
      // Blanks at either end, or only blanks; a combining mark first.
      {"http://h/files/%20", nullptr, 0x100001c},
      {"http://h/files/%C2%A0", nullptr, 0x100001c},
      {"http://h/files/%20a", nullptr, 0x100001c},
      {"http://h/files/a%20", nullptr, 0x100001c},
      {"http://h/files/a%E3%80%80", nullptr, 0x100001c},  // ideographic space
      {"http://h/files/%CC%81a", nullptr, 0x100001c},     // U+0301 first
      {"http://h/files/%E0%A4%BEa", nullptr, 0x100001c},  // U+093E, a spacing mark, first
      // Ordinary names: accents, a combining mark after its letter, CJK, emoji with their
      // variation selector, inner spaces, a code point newer than the table.
      {"http://h/files/re%CC%81sume%CC%81.pdf", "re\u0301sume\u0301.pdf", 0},
      {"http://h/files/%E5%A0%B1%E5%91%8A.txt", "\u5831\u544A.txt", 0},
      {"http://h/files/%E2%9D%A4%EF%B8%8F%F0%9F%93%A6.txt", "\u2764\uFE0F\U0001F4E6.txt", 0},
      {"http://h/files/Q3%20report%20final.txt", "Q3 report final.txt", 0},
      {"http://h/files/%F0%9F%AB%B8", "\U0001FAF8", 0},
      // Bytes that are no UTF-8 are left to the conversion to a path.
      {"http://h/files/%FF%BB%BF%AB%FF", "\xff\xbb\xbf\xab\xff", 0},
  };
  for (const Case& c : cases) {
    try {
      std::string name = DownloadFileStream::fileNameOfUrl(c.url);
      ASSERT_NE(nullptr, c.name) << c.url << " gave " << name;
      EXPECT_EQ(c.name, name) << c.url;
    } catch (const CLIException& e) {
      EXPECT_EQ(nullptr, c.name) << c.url;
      EXPECT_EQ(c.code, e.getCode()) << c.url;
    }
  }
}

TEST(DownloadFileStream, TheFileAppearsWholeOnlyOnCommit) {
  TempDirectory directory;
  const std::string target = directory.path("out.bin");
  std::ofstream(target) << "previous";
  {
    DownloadFileStream file(parsedSwitch<DownloadSwitch>({"-download", "-f", target, "file"}));
    EXPECT_FALSE(file.isOpen());
    file.getStream("") << "new ";
    file.getStream("") << "content";
    file.getStream("").flush();
    EXPECT_EQ("previous", readFile(target));
    // The data goes to a file without a name: a kill now would leave nothing behind.
    EXPECT_EQ("out.bin", listing(directory.path()));
    file.commit();
    EXPECT_EQ(target, file.getFileName());
  }
  EXPECT_EQ("new content", readFile(target));
  EXPECT_EQ("out.bin", listing(directory.path()));
  // A new file gets the usual permissions, not those of a private temporary file.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat status {};
  ASSERT_EQ(0, ::stat(target.c_str(), &status));
  EXPECT_EQ(0666 & ~mask, status.st_mode & 0777);
}

TEST(DownloadFileStream, ANameGivenWithFIsTakenAsTyped) {
  // Names the server could not choose: the user typed them.
  TempDirectory directory;
  for (const std::string name : {"-rf", "x\u202Etxt.exe", "a\u200Bb"}) {
    DownloadFileStream file(parsedSwitch<DownloadSwitch>({"-download", "-f", directory.path(name), "file"}));
    file.getStream("") << name;
    file.commit();
    EXPECT_EQ(name, readFile(directory.path(name)));
  }
  EXPECT_EQ("-rf a\u200Bb x\u202Etxt.exe", listing(directory.path()));
}

TEST(DownloadFileStream, AnUncommittedDownloadLeavesNothing) {
  TempDirectory directory;
  const std::string target = directory.path("out.bin");
  std::ofstream(target) << "previous";
  {
    DownloadFileStream file(parsedSwitch<DownloadSwitch>({"-download", "-f", target, "file"}));
    file.getStream("") << std::string(100000, 'x');
  }
  EXPECT_EQ("previous", readFile(target));
  EXPECT_EQ("out.bin", listing(directory.path()));
}

TEST(DownloadFileStream, PiecesOfEverySizeArriveWholeAndInOrder) {
  TempDirectory directory;
  const std::string target = directory.path("out.bin");
  // Around the size the stream gathers before it writes: below, at and above it, and after a
  // large piece that goes straight to the file.
  const std::size_t sizes[] = {1, 16384, 131071, 1, 131072, 131073, 7, 300000, 16384, 5};
  std::string expected;
  {
    DownloadFileStream file(parsedSwitch<DownloadSwitch>({"-download", "-f", target, "file"}));
    char fill = 'a';
    for (std::size_t size : sizes) {
      std::string piece(size, fill);
      piece.front() = '<';
      piece.back() = '>';
      fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
      ASSERT_TRUE(file.getStream("").write(piece.data(), static_cast<std::streamsize>(piece.size())).good());
      expected += piece;
    }
    file.commit();
  }
  EXPECT_TRUE(readFile(target) == expected) << readFile(target).size() << " bytes of " << expected.size();
}

TEST(DownloadFileStream, AWriteTheFileRefusesFailsTheDownload) {
  TempDirectory directory;
  const std::string target = directory.path("out.bin");
  std::ofstream(target) << "previous";
  // Files of this process stop at 100,000 bytes: the write past it fails (EFBIG), as on a full
  // disk. Below the gathering size the only write is the final flush of commit().
  struct rlimit saved {};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
  struct rlimit small = saved;
  small.rlim_cur = 100000;
  void (*previousHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
  for (int pieces : {20, 7}) {
    DownloadFileStream file(parsedSwitch<DownloadSwitch>({"-download", "-f", target, "file"}));
    std::ostream& stream = file.getStream("");
    const std::string piece(16384, 'x');
    for (int i = 0; i < pieces && stream.good(); ++i)
      stream.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    try {
      file.commit();
      ADD_FAILURE() << pieces << " pieces were taken";
    } catch (const CLIException& e) {
      EXPECT_EQ(0x100000a, e.getCode()) << pieces << " pieces";
    }
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ("previous", readFile(target));
  EXPECT_EQ("out.bin", listing(directory.path()));
}

TEST(DownloadFileStream, PlacesThatCannotTakeTheFile) {
  TempDirectory directory;
  std::ofstream(directory.path("file")) << "x";
  std::filesystem::create_directory(directory.path("sub"));
  std::filesystem::create_directory(directory.path("busy"));
  std::ofstream(directory.path("busy/inside")) << "x";
  ASSERT_EQ(0, ::mkfifo(directory.path("fifo").c_str(), 0600));
  struct Case {
    ArgumentVector args;
    int code;
  } cases[] = {
      {{"-download", "-d", directory.path("missing"), "file"}, 0x100001c},
      {{"-download", "-d", directory.path("file"), "file"}, 0x100001d},
      {{"-download", "-f", directory.path("missing/out"), "file"}, 0x100001e},
      // A directory in the way is only found when the file takes its name.
      {{"-download", "-f", directory.path("busy"), "file"}, 0x100001e},
      // A named pipe nobody reads: refused at once, not waited on.
      {{"-download", "-f", directory.path("fifo"), "file"}, 0x100001e},
  };
  for (const Case& c : cases) {
    try {
      DownloadFileStream file(parsedSwitch<DownloadSwitch>(c.args));
      file.getStream("") << "data";
      file.commit();
      ADD_FAILURE() << c.args[2] << " accepted";
    } catch (const CLIException& e) {
      EXPECT_EQ(c.code, e.getCode()) << c.args[2];
    }
  }
  EXPECT_EQ("busy fifo file sub", listing(directory.path()));
  EXPECT_EQ("inside", listing(directory.path("busy")));
}

TEST(DownloadFileStream, NoTemporaryFileBesideTheTargetRefusesBeforeWriting) {
  TempDirectory directory;
  const std::string locked = directory.path("locked");
  std::filesystem::create_directory(locked);
  const std::string target = locked + "/out.bin";
  std::ofstream(target) << "previous";
  ASSERT_EQ(0, ::chmod(target.c_str(), 0666));
  ASSERT_EQ(0, ::chmod(locked.c_str(), 0555));
  if (::access(locked.c_str(), W_OK) == 0) {
    ::chmod(locked.c_str(), 0755);
    GTEST_SKIP() << "permissions do not bind this user";
  }
  try {
    DownloadFileStream file(parsedSwitch<DownloadSwitch>({"-download", "-f", target, "file"}));
    file.getStream("") << "new";
    ADD_FAILURE() << "a download without a temporary file was started";
  } catch (const CLIException& e) {
    EXPECT_EQ(0x100001e, e.getCode());
  }
  EXPECT_EQ("previous", readFile(target));
  EXPECT_EQ("out.bin", listing(locked));
  ::chmod(locked.c_str(), 0755);
}

TEST(DownloadFileStream, WhatTheTargetIsStaysSo) {
  TempDirectory directory;
  // A private file stays private.
  const std::string secret = directory.path("secret.txt");
  std::ofstream(secret) << "old";
  ASSERT_EQ(0, ::chmod(secret.c_str(), 0600));
  // A link keeps naming its file, which receives the data.
  const std::string real = directory.path("real.txt");
  const std::string link = directory.path("link.txt");
  std::ofstream(real) << "old";
  std::filesystem::create_symlink(real, link);
  for (const std::string& target : {secret, link}) {
    DownloadFileStream file(parsedSwitch<DownloadSwitch>({"-download", "-f", target, "file"}));
    file.getStream("") << "new";
    file.commit();
  }
  struct stat status {};
  ASSERT_EQ(0, ::stat(secret.c_str(), &status));
  EXPECT_EQ(0600u, status.st_mode & 0777);
  EXPECT_EQ("new", readFile(secret));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ("new", readFile(real));
  EXPECT_EQ("link.txt real.txt secret.txt", listing(directory.path()));

  // A device is written to, never replaced.
  struct stat before {};
  ASSERT_EQ(0, ::stat("/dev/null", &before));
  {
    DownloadFileStream file(parsedSwitch<DownloadSwitch>({"-download", "-f", "/dev/null", "file"}));
    file.getStream("") << "discarded";
    file.commit();
  }
  struct stat after {};
  ASSERT_EQ(0, ::stat("/dev/null", &after));
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(DownloadFileStream, AFileAnotherUserPlantedGivesNoPermissions) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  // Another user's file at the name, open to all: replaced, and the user's new file gets the
  // permissions of any new file, not those the other user chose. The user's own file keeps its.
  TempDirectory directory;
  const mode_t mask = ::umask(022);
  for (const bool chosen : {true, false}) {
    for (const unsigned owner : {65534u, static_cast<unsigned>(::geteuid())}) {
      const std::string target = directory.path("report.txt");
      std::ofstream(target) << "planted";
      ASSERT_EQ(0, ::chmod(target.c_str(), 0666));
      ASSERT_EQ(0, ::chown(target.c_str(), owner, owner));
      {
        DownloadFileStream file(
            chosen ? parsedSwitch<DownloadSwitch>({"-download", "-d", directory.path(), "file"})
                   : parsedSwitch<DownloadSwitch>({"-download", "-f", target, "file"}));
        file.getStream("http://h/files/report.txt") << "new";
        file.commit();
      }
      struct stat status {};
      ASSERT_EQ(0, ::stat(target.c_str(), &status));
      EXPECT_EQ("new", readFile(target));
      EXPECT_EQ(::geteuid(), status.st_uid);
      EXPECT_EQ(owner == 65534u ? 0644u : 0666u, status.st_mode & 0777) << chosen << " " << owner;
    }
  }
  ::umask(mask);
}

// The failures of the file system beneath, each met at its step: what the download reports and
// what it leaves.
TEST(DownloadFileStream, FailuresOfTheFileSystemAtEachStep) {
  using RIDAVIZ::Testing::FailingFileSystem;
  using Call = FailingFileSystem::Call;
  const struct Case {
    const char* name;
    Call call;
    int error;
    bool unnamed;  // the file system has unnamed files
    int code;      // of getStream or commit; 0: the download succeeds
  } cases[] = {
      // The files are made and renamed inside the directory's descriptor (openat, renameat2).
      {"no unnamed file, no named one", Call::Openat, EACCES, false, 0x100001e},
      {"no temporary name for the unnamed file", Call::Linkat, EACCES, true, 0x100001e},
      {"the named file is not renamed", Call::Renameat2, EXDEV, false, 0x100001e},
      {"the linked file is not renamed", Call::Renameat2, EXDEV, true, 0x100001e},
      {"the directory does not open", Call::Open, EACCES, false, 0x100001e},
      {"a full disk at the flush", Call::Write, ENOSPC, false, 0x100000a},
      {"a full disk with an unnamed file", Call::Write, ENOSPC, true, 0x100000a},
      {"the close reports a lost write", Call::Close, EIO, false, 0x100000a},
      {"no permissions copied", Call::Fchmod, EPERM, false, 0},
  };
  for (const Case& c : cases) {
    TempDirectory directory;
    const std::string target = directory.path("out.bin");
    std::ofstream(target) << "previous";
    int code = 0;
    {
      FailingFileSystem files;
      if (!c.unnamed) files.fail(Call::Access, ENOENT);  // as without /proc: a named temporary file
      files.fail(c.call, c.error);
      try {
        DownloadFileStream file(parsedSwitch<DownloadSwitch>({"-download", "-f", target, "file"}));
        file.getStream("") << "new content";
        file.commit();
      } catch (const CLIException& e) {
        code = e.getCode();
      }
      if (c.unnamed && files.calls(Call::Linkat) == 0 && c.call != Call::Write) {
        continue;  // no unnamed files on this file system: the case does not arise
      }
    }
    EXPECT_EQ(c.code, code) << c.name;
    EXPECT_EQ(c.code == 0 ? "new content" : "previous", readFile(target)) << c.name;
    EXPECT_EQ("out.bin", listing(directory.path())) << c.name;
  }
}
