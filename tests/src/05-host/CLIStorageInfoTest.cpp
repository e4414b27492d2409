#include "CLIStorageInfo.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>

#include "CLIException.h"
#include "CodeOf.h"
#include "ScopedEnvironment.h"

using RIDAVIZ::Testing::codeOf;
using namespace RIDAVIZ::Client;
using RIDAVIZ::Testing::TempDirectory;

// The bytes an unprivileged write may still use, as the file system reports them for this
// directory: not its blocks, not the space reserved for root. Other processes write meanwhile, so
// the two readings may differ by a little.
TEST(CLIStorageInfo, FreeSpaceOfAnExistingDirectory) {
  TempDirectory temp;
  std::filesystem::space_info before = std::filesystem::space(temp.path());
  uint64_t available = Platform::getStorageFreeSpace(temp.path());
  std::filesystem::space_info after = std::filesystem::space(temp.path());
  const uint64_t slack = 64u << 20;
  EXPECT_LE(available, std::max(before.available, after.available) + slack);
  EXPECT_GE(available + slack, std::min(before.available, after.available));
  EXPECT_LE(available, std::max(before.free, after.free) + slack);
}

TEST(CLIStorageInfo, MissingPathFails) {
  TempDirectory temp;
  const std::string cases[] = {temp.path("missing"), temp.path("missing/deeper"), ""};
  for (const std::string& path : cases) {
    EXPECT_EQ(codeOf([&] { Platform::getStorageFreeSpace(path); }), 0x1000030) << path;
  }
}
