/*
 * Tests the secure store's life cycle through CLIVexaServiceManager. A run opens the store via
 * getInstance and saves or reads a lockbox property through SecurityFile; a save run then calls
 * backup, and every run ends with cleanup. Each fixture test gets a fresh data directory and
 * library path from SecureStorageEnvironment, whose destructor also calls cleanup. Damage is made
 * by overwriting store or backup files, or by replacing them with directories. The last tests
 * cover the free-space threshold and the lockbox library loader.
 */
#include "CLIVexaServiceManager.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "CLIException.h"
#include "CLISecurityFile.h"
#include "CLIVbxLoader.h"
#include "CodeOf.h"
#include "SecureStorageEnvironment.h"
#include "TestFiles.h"
#include "TestSupport.h"

using namespace RIDAVIZ::Client;
using RIDAVIZ::Testing::SecureStorageEnvironment;

using RIDAVIZ::Testing::readFile;
using RIDAVIZ::Testing::writeFile;

using RIDAVIZ::Testing::codeOf;

namespace {

namespace fs = std::filesystem;

// The files of one store generation; each is expected in the store directory and, byte for byte,
// in Backup.
const char* const kStoreFiles[] = {"daxo.vbx.bak", "daxo.vbx", "daxo.vbx.bak.FCD", "daxo.vbx.FCD"};

// Each helper plays one program run: getInstance opens (and if needed recovers) the store, and
// cleanup drops the manager so the next helper opens it anew.
class CLIVexaServiceManagerTest : public ::testing::Test {
 protected:
  // One run: save a value, back up (as the driver's exit hook does), clean up.
  void saveRun(const std::string& key, const std::string& value) {
    SecurityFile(CLIVexaServiceManager::getInstance()->getLockBoxService()).setLockboxProp(key, value);
    CLIVexaServiceManager::backup();
    CLIVexaServiceManager::cleanup();
  }
  std::string readRun(const std::string& key) {
    std::string value =
        SecurityFile(CLIVexaServiceManager::getInstance()->getLockBoxService()).getLockboxProp(key, "<none>");
    CLIVexaServiceManager::cleanup();
    return value;
  }

  // Built per test, so each test starts without a store, and its destructor's cleanup also runs
  // when a test stops early.
  SecureStorageEnvironment env;
};

TEST_F(CLIVexaServiceManagerTest, FirstRunCreatesThePrivateStoreAndItsBackup) {
  saveRun("k", "v");
  for (const char* name : kStoreFiles) {
    EXPECT_TRUE(fs::is_regular_file(env.storeFile(name))) << name;
    EXPECT_EQ(readFile(env.backupFile(name)), readFile(env.storeFile(name))) << name;
  }
  for (const std::string& path :
       {env.storeFile(".lbflag"), env.backupFile(".lbflag"), env.backupFile(".complete")}) {
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
  }
  // Every entry under .brenlo must be owner-only: 0700 for directories and 0600 for files; lstat
  // does not follow links.
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(env.dataDirectory() + "/.brenlo")) {
    struct stat info;
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, S_ISDIR(info.st_mode) ? 0700u : 0600u) << entry.path();
  }
  EXPECT_EQ(readRun("k"), "v");
}

// backup without a prior getInstance has no manager to back up and must create nothing.
TEST_F(CLIVexaServiceManagerTest, NoManagerNoBackup) {
  CLIVexaServiceManager::backup();
  CLIVexaServiceManager::cleanup();
  EXPECT_FALSE(fs::exists(env.dataDirectory() + "/.brenlo"));
}

TEST_F(CLIVexaServiceManagerTest, DamagedStoreWithBackupIsRestoredSilently) {
  saveRun("k", "v");
  // Three damages per file: empty, non-store bytes, and the first 40 bytes of the real daxo.vbx.
  const std::string damages[] = {"", "garbage", readFile(env.storeFile("daxo.vbx")).substr(0, 40)};
  for (const char* name : kStoreFiles) {
    for (const std::string& damage : damages) {
      writeFile(env.storeFile(name), damage);
      // Captures standard error to prove that restoring from backup prints nothing.
      RidavizTest::DescriptorCapture err(2);
      EXPECT_EQ(readRun("k"), "v") << name;
      EXPECT_EQ(err.finish(), "");
    }
    // A directory in place of a store file is damage too and must also be restored from backup.
    fs::remove(env.storeFile(name));
    fs::create_directories(env.storeFile(name) + "/inside");
    EXPECT_EQ(readRun("k"), "v") << name << " as a directory";
  }
}

TEST_F(CLIVexaServiceManagerTest, DamagedStoreWithoutBackupIsRecreatedWithAMessage) {
  saveRun("k", "v");
  // Without .complete the backup is not used, so the damaged store cannot be restored and is
  // replaced by an empty one.
  fs::remove(env.backupFile(".complete"));
  writeFile(env.storeFile("daxo.vbx"), "garbage");
  RidavizTest::DescriptorCapture err(2);
  EXPECT_EQ(readRun("k"), "<none>");
  EXPECT_EQ(err.finish(), "VEXA Lockbox is corrupted. Deleting existing database.\n");
  // The new store is complete; the lock file stayed and the old backup went.
  for (const char* name : kStoreFiles) EXPECT_TRUE(fs::is_regular_file(env.storeFile(name))) << name;
  EXPECT_TRUE(fs::exists(env.storeFile("daxo.vbx.lock")));
  EXPECT_FALSE(fs::exists(env.storeDirectory() + "/Backup"));
}

// A backup that fails partway must leave the previous complete generation in Backup, not a mix of
// old and new files.
TEST_F(CLIVexaServiceManagerTest, FailedBackupPutsThePreviousGenerationBack) {
  saveRun("k", "first");
  std::map<std::string, std::string> previous;
  for (const char* name : kStoreFiles) previous[name] = readFile(env.backupFile(name));
  CLIVexaServiceManager* manager = CLIVexaServiceManager::getInstance();
  SecurityFile(manager->getLockBoxService()).setLockboxProp("k", "second");
  // The last live file cannot be copied.
  fs::remove(env.storeFile("daxo.vbx.FCD"));
  fs::create_directory(env.storeFile("daxo.vbx.FCD"));
  // codeOf gives -1 when nothing is thrown, so this also proves that backup fails.
  EXPECT_EQ(codeOf(&CLIVexaServiceManager::backup), 0x1000002);
  CLIVexaServiceManager::cleanup();
  for (const char* name : kStoreFiles) EXPECT_EQ(readFile(env.backupFile(name)), previous[name]) << name;
  EXPECT_TRUE(fs::is_regular_file(env.backupFile(".complete")));
  EXPECT_TRUE(fs::is_regular_file(env.backupFile(".lbflag")));
  // The next run restores that generation.
  EXPECT_EQ(readRun("k"), "first");
}

TEST_F(CLIVexaServiceManagerTest, DamagedBackupIsReplacedByTheNextBackup) {
  saveRun("k", "first");
  // Turns the backup's daxo.vbx into a directory; the next save run must still write a full,
  // matching backup over it.
  fs::remove(env.backupFile("daxo.vbx"));
  fs::create_directories(env.backupFile("daxo.vbx") + "/inside");
  saveRun("k", "second");
  for (const char* name : kStoreFiles)
    EXPECT_EQ(readFile(env.backupFile(name)), readFile(env.storeFile(name))) << name;
  EXPECT_TRUE(fs::is_regular_file(env.backupFile(".complete")));
  // Damaging the live store afterwards proves that the new backup holds "second".
  writeFile(env.storeFile("daxo.vbx"), "garbage");
  EXPECT_EQ(readRun("k"), "second");
}

TEST_F(CLIVexaServiceManagerTest, MissingLibraryFailsBeforeTheStoreIsTouched) {
  // With VBX_LIBRARY_PATH unset, getInstance must throw before it creates anything under the data
  // directory.
  RIDAVIZ::Testing::ScopedEnvironment noLibrary("VBX_LIBRARY_PATH", std::nullopt);
  EXPECT_EQ(codeOf([] { CLIVexaServiceManager::getInstance(); }), 0x1000002);
  EXPECT_FALSE(fs::exists(env.dataDirectory() + "/.brenlo"));
}

// checkFreeSpace accepts 10485760 bytes (ten mebibytes) or more, and rejects anything below that,
// down to zero, with a CLIException.
TEST(CLIVexaServiceManagerSpace, TenMebibytesAreEnough) {
  EXPECT_NO_THROW(CLIVexaServiceManager::checkFreeSpace(10485760));
  EXPECT_NO_THROW(CLIVexaServiceManager::checkFreeSpace(UINT64_MAX));
  for (uint64_t tooLittle : {uint64_t{10485759}, uint64_t{0}}) {
    try {
      CLIVexaServiceManager::checkFreeSpace(tooLittle);
      ADD_FAILURE() << tooLittle;
    } catch (const RIDAVIZ::Utils::CLIException& e) {
      EXPECT_EQ(e.getCode(), 0x1000020);
    }
  }
}

TEST(CLIVbxLoader, SearchDirectoriesInOrder) {
  struct Case {
    std::string directory, variable;
    std::vector<std::string> expected;
  } cases[] = {
      {"/opt/bin", "", {"/opt/bin"}},
      {"/opt/bin", "/first;/second", {"/opt/bin", "/first", "/second"}},
      {"", "/first", {"/first"}},
      {"", "", {}},
      {"/opt/bin", ";;/first;;", {"/opt/bin", "/first"}},
      {"/opt/bin", "relative;./here;/abs", {"/opt/bin", "/abs"}},
  };
  // Expected order: the given directory first when not empty, then the semicolon-separated entries
  // of the variable; empty entries and relative ones such as "relative" and "./here" are dropped.
  for (const Case& c : cases) {
    EXPECT_EQ(vbxSearchDirectories(c.directory, c.variable), c.expected)
        << c.directory << " | " << c.variable;
  }
}

TEST(CLIVbxLoader, MountAndDismount) {
  SecureStorageEnvironment env;
  // Dismount with nothing mounted returns 0, as does the dismount after a successful mount.
  EXPECT_EQ(vbx_dismount(), 0);  // nothing loaded
  EXPECT_EQ(vbx_mount("/nonexistent-directory", nullptr), -2);
  EXPECT_EQ(vbx_mount("/", ""), 0);
  EXPECT_EQ(vbx_dismount(), 0);
  RIDAVIZ::Testing::ScopedEnvironment elsewhere("VBX_LIBRARY_PATH", "/nonexistent-directory");
  RIDAVIZ::Testing::ScopedEnvironment named("OTHER_VBX_PATH", RIDAVIZ_TEST_VBX_DIR);
  // With a null name the lookup goes through VBX_LIBRARY_PATH, here pointed nowhere, so it fails;
  // naming OTHER_VBX_PATH, which holds the test library directory, succeeds.
  EXPECT_EQ(vbx_mount("/", nullptr), -58);
  EXPECT_EQ(vbx_mount("/", "OTHER_VBX_PATH"), 0);
  EXPECT_EQ(vbx_dismount(), 0);
}

}  // namespace
