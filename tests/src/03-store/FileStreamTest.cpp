#include "FileStream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ScopedEnvironment.h"
#include "StoreExceptions.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Daxo::EXCEPTIONS::DaxoException;
using RIDAVIZ::Testing::readFile;
using RIDAVIZ::Testing::TempDirectory;
using RIDAVIZ::Testing::writeFile;
using Vexa::FileStream::kChunkSize;

std::size_t entriesIn(const std::string& directory) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(directory)) count += entry.exists() ? 1 : 0;
  return count;
}

// A pattern that tells every offset apart from its neighbours.
std::string pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 % 251);
  return bytes;
}

TEST(FileStream, PiecesOfEverySizeArriveInOrderAndReplaceTheTarget) {
  TempDirectory dir;
  writeFile(dir.path() + "/daxo.vbx", "old");
  std::string expected;
  {
    Vexa::FileStream::Writer writer(dir.path(), "daxo.vbx");
    // Small pieces, one that fills the buffer past its end, one larger than the buffer, reserved room.
    for (std::size_t size : {std::size_t{1}, std::size_t{1000}, kChunkSize - 10, kChunkSize + 5,
                             std::size_t{0}, std::size_t{77}}) {
      const std::string piece = pattern(size, static_cast<char>(size));
      writer.write(piece);
      expected += piece;
    }
    char* room = writer.reserve(kChunkSize);
    const std::string filled = pattern(kChunkSize, 'r');
    std::copy(filled.begin(), filled.end(), room);
    expected += filled;
    EXPECT_EQ(readFile(dir.path() + "/daxo.vbx"), "old");  // untouched until the rename
    writer.replace(true);
  }
  EXPECT_EQ(readFile(dir.path() + "/daxo.vbx"), expected);
  EXPECT_EQ(entriesIn(dir.path()), 1u);  // no temporary file left
  EXPECT_EQ(fs::status(dir.path() + "/daxo.vbx").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  std::string read;
  std::size_t chunks = 0;
  Vexa::FileStream::read(dir.path() + "/daxo.vbx", 64u << 20, [&](std::string_view chunk) {
    EXPECT_LE(chunk.size(), kChunkSize);
    read += chunk;
    ++chunks;
  });
  EXPECT_EQ(read, expected);
  EXPECT_GT(chunks, 2u);
  EXPECT_TRUE(Vexa::FileStream::holds(dir.path() + "/daxo.vbx", expected, 64u << 20));
  EXPECT_FALSE(Vexa::FileStream::holds(dir.path() + "/daxo.vbx", expected.substr(1), 64u << 20));
  EXPECT_FALSE(Vexa::FileStream::holds(dir.path() + "/daxo.vbx", expected + "x", 64u << 20));
  EXPECT_THROW(Vexa::FileStream::read(dir.path() + "/daxo.vbx", expected.size() - 1, [](std::string_view) {}),
               DaxoException);
}

TEST(FileStream, AWriterThatIsNotFinishedLeavesTheTargetAndNoTemporaryFile) {
  TempDirectory dir;
  writeFile(dir.path() + "/daxo.vbx", "old");
  {
    Vexa::FileStream::Writer writer(dir.path(), "daxo.vbx");
    writer.write(pattern(3 * kChunkSize, 'x'));
  }
  EXPECT_EQ(readFile(dir.path() + "/daxo.vbx"), "old");
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(FileStream, FilesCompareByContent) {
  TempDirectory dir;
  const std::string a = dir.path() + "/a", b = dir.path() + "/b";
  const std::string bytes = pattern(2 * kChunkSize + 3, 'c');
  writeFile(a, bytes);
  writeFile(b, bytes);
  EXPECT_TRUE(Vexa::FileStream::sameFiles(a, b, 64u << 20));
  std::string changed = bytes;
  changed[kChunkSize + 1] ^= 1;
  writeFile(b, changed);
  EXPECT_FALSE(Vexa::FileStream::sameFiles(a, b, 64u << 20));
  writeFile(b, bytes + "x");
  EXPECT_FALSE(Vexa::FileStream::sameFiles(a, b, 64u << 20));
  EXPECT_FALSE(Vexa::FileStream::sameFiles(a, dir.path() + "/missing", 64u << 20));
  fs::create_symlink(a, dir.path() + "/link");
  EXPECT_FALSE(Vexa::FileStream::sameFiles(a, dir.path() + "/link", 64u << 20));
  EXPECT_THROW(Vexa::FileStream::check(dir.path() + "/link", 64u << 20), DaxoException);
  EXPECT_THROW(Vexa::FileStream::check(dir.path(), 64u << 20), DaxoException);
}

}  // namespace
