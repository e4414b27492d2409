/*
 * Checks the free-space query against std::filesystem::space: for a real directory it must be
 * nonzero and at most the capacity, and for a missing path, a missing nested path or an empty path
 * it must throw one fixed CLIException code.
 */
#include "CLIStorageInfo.h"

#include <gtest/gtest.h>
#include <filesystem>

#include "CLIException.h"
#include "ScopedEnvironment.h"

using namespace RIDAVIZ::Client;
using RIDAVIZ::Testing::TempDirectory;

TEST(CLIStorageInfo, FreeSpaceOfAnExistingDirectory) {
  TempDirectory temp;
  uint64_t available = Platform::getStorageFreeSpace(temp.path());
  std::filesystem::space_info space = std::filesystem::space(temp.path());
  EXPECT_GT(available, 0u);
  EXPECT_LE(available, space.capacity);
}

TEST(CLIStorageInfo, MissingPathFails) {
  TempDirectory temp;
  const std::string cases[] = {temp.path("missing"), temp.path("missing/deeper"), ""};
  for (const std::string& path : cases) {
    try {
      Platform::getStorageFreeSpace(path);
      // Reached only if the call returned without throwing.
      ADD_FAILURE() << "no exception for " << path;
    } catch (const RIDAVIZ::Utils::CLIException& e) {
      EXPECT_EQ(e.getCode(), 0x1000030) << path;
    }
  }
}
