/*
 * Tests that UploadFileStream opens the file named by a parsed -upload switch, reports its size
 * and yields its content. Paths it cannot send are refused in the constructor with a CLIException
 * code. codeOfOpening turns codeOf's -1, returned when nothing was thrown, into 0, so that success
 * compares as 0. FailingFileSystem makes the named system call fail with the given errno while the
 * object lives.
 */
#include "UploadFileStream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "CLIException.h"
#include "CodeOf.h"
#include "FailingFileSystem.h"
#include "ParsedSwitch.h"
#include "ScopedEnvironment.h"

using RIDAVIZ::Testing::codeOf;
using namespace RIDAVIZ::Client;
using RIDAVIZ::Testing::parsedSwitch;
using RIDAVIZ::Testing::TempDirectory;

namespace {

// 0 when the file opens, else the code of the failure.
int codeOfOpening(const std::string& path) {
  // Only the constructor runs before the stream is destroyed, so any refusal seen here comes from
  // construction.
  const int code = codeOf([&] {
    UploadFileStream stream(parsedSwitch<UploadSwitch>({"-upload", "-f", path, "file"}));
  });
  return code == -1 ? 0 : code;
}

}  // namespace

TEST(UploadFileStream, OpensARegularFileWithItsSize) {
  TempDirectory directory;
  const std::string path = directory.path("data.bin");
  // 70000 bytes plus "end" make 70003. That count must match both getFileSize and the bytes
  // actually read, with the tail intact.
  std::ofstream(path, std::ios::binary) << std::string(70000, 'x') << "end";
  UploadFileStream stream(parsedSwitch<UploadSwitch>({"-upload", "-f", path, "file"}));
  EXPECT_EQ(70003, stream.getFileSize());
  std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  EXPECT_EQ(70003u, content.size());
  EXPECT_EQ("end", content.substr(70000));

  // An empty file opens and reports size 0 rather than failing.
  std::ofstream empty(directory.path("empty"));
  empty.close();
  EXPECT_EQ(0,
            UploadFileStream(parsedSwitch<UploadSwitch>({"-upload", "-f", directory.path("empty"), "file"}))
                .getFileSize());
}

TEST(UploadFileStream, FilesThatCannotBeSentAreRefusedBeforeTheTransfer) {
  TempDirectory directory;
  ASSERT_EQ(0, ::mkfifo(directory.path("fifo").c_str(), 0600));
  std::ofstream(directory.path("file")) << "x";
  struct Case {
    std::string path;
    int code;
  } cases[] = {
      {directory.path("missing"), 0x100001c},
      {directory.path("file") + "/below", 0x100001c},
      {directory.path(), 0x100001d},
      {directory.path("fifo"), 0x100001d},  // refused, never opened (opening would wait)
      {std::string("bad\xff"), 0x1000002},
  };
  // The fifo shares the directory's code: it is refused from what the path is, not by opening it.
  for (const Case& c : cases) EXPECT_EQ(c.code, codeOfOpening(c.path)) << c.path;
}

TEST(UploadFileStream, HelpRequestsOpenNothingAndHaveNoSize) {
  for (const ArgumentVector& args :
       {ArgumentVector{"-upload", "-h"}, ArgumentVector{"-upload", "file", "-h"}}) {
    UploadFileStream stream(parsedSwitch<UploadSwitch>(args));
    EXPECT_FALSE(stream.is_open());
    // A help request opens no file, so asking for its size throws.
    EXPECT_EQ(codeOf([&] { stream.getFileSize(); }), 0x100001f);
  }
}

TEST(UploadFileStream, AFailedReadMakesTheStreamBadAndAFileThatWentMissingIsNotOpened) {
  using RIDAVIZ::Testing::FailingFileSystem;
  using Call = FailingFileSystem::Call;
  TempDirectory directory;
  const std::string path = directory.path("data.bin");
  std::ofstream(path, std::ios::binary) << std::string(200000, 'x');
  {
    FailingFileSystem files;
    // The first 100000-byte read completes. The injected read error must then surface as a bad
    // stream on the next read, not as a quiet end of data.
    files.fail(Call::Read, EIO, 2);
    UploadFileStream stream(parsedSwitch<UploadSwitch>({"-upload", "-f", path, "file"}));
    std::string buffer(100000, '\0');
    stream.read(&buffer[0], 100000);
    EXPECT_EQ(100000, stream.gcount());
    EXPECT_TRUE(stream.good());
    stream.read(&buffer[0], 100000);
    EXPECT_TRUE(stream.bad());
  }
  {
    // Gone between the check and the open: the file's content cannot be read.
    FailingFileSystem files;
    // Openat fails with ENOENT as if the file vanished after it was checked. The constructor then
    // reports the same code a help request gets from getFileSize.
    files.fail(Call::Openat, ENOENT);
    EXPECT_EQ(0x100001f, codeOfOpening(path));
  }
}
