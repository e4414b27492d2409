/*
 * Checks Vexa::SetAside, which keeps damaged store files beside the store as name.damaged-<stamp>
 * and damaged backups as Backup.damaged-<stamp> directories. The fixture binds one SetAside to a
 * fresh temporary directory for each test. Each test writes the files by hand, then checks how
 * stamps are ordered, how pruning keeps the newest sets, how holdsFile and holdsBackup compare
 * contents, and how linking a file into a set differs from moving it there.
 */
#include "SetAside.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ScopedEnvironment.h"

namespace {

namespace fs = std::filesystem;
using RIDAVIZ::Testing::TempDirectory;

void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class SetAsideTest : public ::testing::Test {
 protected:
  TempDirectory store;
  // Declared after store, so it is initialised after it and gets a path that already exists.
  Vexa::SetAside kept{store.path()};
};

TEST_F(SetAsideTest, StampsSortByTimeThenNumberAndANewOneIsAlwaysTheNewest) {
  for (const char* stamp :
       {"20261213T120000Z-10", "20261213T120000Z", "20261213T120000Z-9", "20261212T235959Z"})
    write(store.path() + "/daxo.vbx.damaged-" + stamp, "x");
  fs::create_directory(store.path() + "/Backup.damaged-20261213T120000Z-2");
  // Stamps sort by time, then by numeric suffix, so -9 comes before -10 and a bare stamp comes
  // before its -2. A Backup.damaged directory's stamp counts like a file's.
  EXPECT_EQ(kept.stamps(),
            (std::vector<std::string>{"20261212T235959Z", "20261213T120000Z", "20261213T120000Z-2",
                                      "20261213T120000Z-9", "20261213T120000Z-10"}));
  // A set from a clock ahead of this one: the new stamp still sorts after it.
  write(store.path() + "/daxo.vbx.damaged-29991231T235959Z", "x");
  const std::string stamp = kept.newStamp();
  // The newest set is stamped in the future, so the new stamp reuses that time with the next
  // suffix instead of taking the clock's.
  EXPECT_EQ(stamp, "29991231T235959Z-2");
}

TEST_F(SetAsideTest, PruningKeepsTheNewestSetsWholeAndRemovesBackupSetsWithTheirFiles) {
  for (int i = 1; i <= 5; ++i) {
    const std::string stamp = "20261213T12000" + std::to_string(i) + "Z";
    write(store.path() + "/daxo.vbx.damaged-" + stamp, "content " + std::to_string(i));
    fs::create_directories(store.path() + "/Backup.damaged-" + stamp);
    write(store.path() + "/Backup.damaged-" + stamp + "/daxo.vbx", "backup " + std::to_string(i));
  }
  write(store.path() + "/daxo.vbx", "live");
  // Of the five sets, the three newest stay whole. The older ones are removed together with their
  // backup directories, and the live daxo.vbx is untouched.
  kept.prune();
  EXPECT_EQ(kept.stamps(),
            (std::vector<std::string>{"20261213T120003Z", "20261213T120004Z", "20261213T120005Z"}));
  EXPECT_TRUE(fs::exists(store.path() + "/daxo.vbx"));
  const TempDirectory candidates;
  const std::string candidate = candidates.path() + "/daxo.vbx";
  write(candidate, "content 5");
  EXPECT_TRUE(kept.holdsFile("daxo.vbx", candidate));
  write(candidate, "content 1");
  EXPECT_FALSE(kept.holdsFile("daxo.vbx", candidate));
  EXPECT_FALSE(kept.holdsFile("daxo.vbx", candidates.path() + "/missing"));
  write(candidate, "backup 4");
  EXPECT_TRUE(kept.holdsBackup(candidates.path(), {"daxo.vbx"}));
  write(candidate, "backup 2");
  EXPECT_FALSE(kept.holdsBackup(candidates.path(), {"daxo.vbx"}));
  kept.removeAll();
  EXPECT_TRUE(kept.stamps().empty());
  EXPECT_TRUE(fs::exists(store.path() + "/daxo.vbx"));
}

TEST_F(SetAsideTest, ALinkKeepsTheFileInPlaceAndAMoveTakesIt) {
  write(store.path() + "/daxo.vbx", "damaged");
  kept.link("daxo.vbx", "20261213T120000Z");
  // Linking twice under one stamp leaves a single entry and keeps the original in place.
  kept.link("daxo.vbx", "20261213T120000Z");  // again, as a resumed restore does
  EXPECT_TRUE(fs::exists(store.path() + "/daxo.vbx"));
  EXPECT_TRUE(kept.holdsFile("daxo.vbx", store.path() + "/daxo.vbx"));
  EXPECT_EQ(kept.entries("20261213T120000Z"), std::vector<std::string>{"daxo.vbx.damaged-20261213T120000Z"});
  write(store.path() + "/daxo.vbx.FCD", "descriptor");
  kept.move(store.path() + "/daxo.vbx.FCD", "daxo.vbx.FCD", "20261213T120000Z");
  EXPECT_FALSE(fs::exists(store.path() + "/daxo.vbx.FCD"));
  EXPECT_EQ(kept.entries("20261213T120000Z").size(), 2u);
  // A move never replaces what a set holds.
  write(store.path() + "/daxo.vbx.FCD", "another");
  EXPECT_ANY_THROW(kept.move(store.path() + "/daxo.vbx.FCD", "daxo.vbx.FCD", "20261213T120000Z"));
}

}  // namespace
