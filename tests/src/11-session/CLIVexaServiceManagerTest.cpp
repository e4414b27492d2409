#include "CLIVexaServiceManager.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "CLIException.h"
#include "CLISecurityFile.h"
#include "CLIVbxLoader.h"
#include "CodeOf.h"
#include "ScopedEnvironment.h"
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

const char* const kStoreFiles[] = {"daxo.vbx.bak", "daxo.vbx", "daxo.vbx.bak.FCD", "daxo.vbx.FCD"};
// The store files a run reads; the previous generation daxo.vbx.bak is only written and backed up.
const char* const kReadStoreFiles[] = {"daxo.vbx", "daxo.vbx.bak.FCD", "daxo.vbx.FCD"};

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
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(env.dataDirectory() + "/.brenlo")) {
    struct stat info;
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, S_ISDIR(info.st_mode) ? 0700u : 0600u) << entry.path();
  }
  EXPECT_EQ(readRun("k"), "v");
}

TEST_F(CLIVexaServiceManagerTest, NoManagerNoBackup) {
  CLIVexaServiceManager::backup();
  CLIVexaServiceManager::cleanup();
  EXPECT_FALSE(fs::exists(env.dataDirectory() + "/.brenlo"));
}

// The names in the store directory that start with `name` + ".damaged-".
std::vector<std::string> damagedCopies(const SecureStorageEnvironment& env, const std::string& name) {
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(env.storeDirectory())) {
    std::string file = entry.path().filename().string();
    if (file.rfind(name + ".damaged-", 0) == 0) found.push_back(file);
  }
  return found;
}

// Every file under the store directory with its bytes ("<dir>" for a directory, "<other>" for
// anything else, the size of a file above 1 MiB).
std::map<std::string, std::string> snapshot(const SecureStorageEnvironment& env) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(env.storeDirectory())) {
    const fs::file_status status = entry.symlink_status();
    std::string& content = files[entry.path().string()];
    if (fs::is_directory(status)) {
      content = "<dir>";
    } else if (!fs::is_regular_file(status)) {
      content = "<other>";
    } else if (fs::file_size(entry.path()) > (1u << 20)) {
      content = "<" + std::to_string(fs::file_size(entry.path())) + " bytes>";
    } else {
      content = readFile(entry.path().string());
    }
  }
  return files;
}

const char kRestored[] =
    "The CLI client settings were restored from their backup; changes made after that backup may be "
    "missing.\n";
const char kCorrupted[] = "VEXA Lockbox is corrupted. Deleting existing database.\n";

// The stamps of the sets of damaged files kept in the store directory.
std::set<std::string> setAsideSets(const SecureStorageEnvironment& env) {
  std::set<std::string> stamps;
  for (const fs::directory_entry& entry : fs::directory_iterator(env.storeDirectory())) {
    const std::string file = entry.path().filename().string();
    const std::string::size_type at = file.find(".damaged-");
    if (at != std::string::npos) stamps.insert(file.substr(at + 9));
  }
  return stamps;
}

// What a last resort prints: the message once, then the line naming what was kept.
void expectLastResortMessage(const std::string& err) {
  ASSERT_EQ(err.compare(0, std::strlen(kCorrupted), kCorrupted), 0) << err;
  const std::string rest = err.substr(std::strlen(kCorrupted));
  EXPECT_EQ(rest.rfind("The damaged files are kept as ", 0), 0u) << err;
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << err;
}

TEST_F(CLIVexaServiceManagerTest, DamagedStoreWithBackupIsRestoredWithANoticeAndKeptAsideOnce) {
  saveRun("k", "v");
  const std::string damages[] = {"", "garbage", readFile(env.storeFile("daxo.vbx")).substr(0, 40)};
  for (const char* name : kReadStoreFiles) {
    for (const std::string& damage : damages) {
      const std::string good = readFile(env.storeFile(name));
      writeFile(env.storeFile(name), damage);
      RidavizTest::DescriptorCapture err(2);
      EXPECT_EQ(readRun("k"), "v") << name;
      EXPECT_EQ(err.finish(), kRestored);
      EXPECT_EQ(readFile(env.storeFile(name)), good);
      // The damaged file is kept under a name that tells it; the files that were fine are not.
      bool kept = false;
      for (const std::string& copy : damagedCopies(env, name))
        kept = kept || readFile(env.storeDirectory() + "/" + copy) == damage;
      EXPECT_TRUE(kept) << name;
      EXPECT_LE(setAsideSets(env).size(), 3u);
      EXPECT_TRUE(damagedCopies(env, "daxo.vbx.bak").empty());
      EXPECT_TRUE(fs::is_regular_file(env.backupFile(".complete")));
      EXPECT_FALSE(fs::exists(env.storeFile("daxo.vbx.restoring")));
    }
  }
  // Damage in a record is found when the record is read, and repaired the same way; the same
  // damage found again is not kept a second time.
  std::string content = readFile(env.storeFile("daxo.vbx"));
  const std::string good = content;
  content.back() = static_cast<char>(content.back() ^ 1);
  for (int round = 0; round < 2; ++round) {
    writeFile(env.storeFile("daxo.vbx"), content);
    RidavizTest::DescriptorCapture err(2);
    EXPECT_EQ(readRun("k"), "v");
    EXPECT_EQ(err.finish(), kRestored);
    EXPECT_EQ(readFile(env.storeFile("daxo.vbx")), good);
    std::size_t copies = 0;
    for (const std::string& copy : damagedCopies(env, "daxo.vbx"))
      copies += readFile(env.storeDirectory() + "/" + copy) == content ? 1 : 0;
    EXPECT_EQ(copies, 1u) << round;
  }
  // Damage in the previous generation alone does not stop a run, and the next commit replaces it.
  for (const std::string& damage : damages) {
    writeFile(env.storeFile("daxo.vbx.bak"), damage);
    EXPECT_EQ(readRun("k"), "v");
    EXPECT_EQ(readFile(env.storeFile("daxo.vbx.bak")), damage);
  }
  // (A new key: a value replaced in the lockbox leaves no copy of the one before.)
  const std::string current = readFile(env.storeFile("daxo.vbx"));
  saveRun("k2", "w");
  EXPECT_EQ(readFile(env.storeFile("daxo.vbx.bak")), current);
  EXPECT_TRUE(damagedCopies(env, "daxo.vbx.bak").empty());
}

TEST_F(CLIVexaServiceManagerTest, ADamagedRecordWithoutBackupIsRecreatedWithAMessage) {
  saveRun("k", "v");
  fs::remove(env.backupFile(".complete"));
  std::string content = readFile(env.storeFile("daxo.vbx"));
  content.back() = static_cast<char>(content.back() ^ 1);
  writeFile(env.storeFile("daxo.vbx"), content);
  RidavizTest::DescriptorCapture err(2);
  EXPECT_EQ(readRun("k"), "<none>");
  expectLastResortMessage(err.finish());
  EXPECT_EQ(readFile(env.storeDirectory() + "/" + damagedCopies(env, "daxo.vbx").at(0)), content);
  // The new store has its backup at once, and the next runs work without a word.
  EXPECT_TRUE(fs::is_regular_file(env.backupFile(".complete")));
  RidavizTest::DescriptorCapture quiet(2);
  EXPECT_EQ(readRun("k"), "<none>");
  saveRun("k", "again");
  EXPECT_EQ(readRun("k"), "again");
  EXPECT_EQ(quiet.finish(), "");
  EXPECT_EQ(setAsideSets(env).size(), 1u);
}

TEST_F(CLIVexaServiceManagerTest, DamagedStoreWithoutBackupIsRecreatedWithAMessage) {
  saveRun("k", "v");
  fs::remove(env.backupFile(".complete"));
  writeFile(env.storeFile("daxo.vbx"), "garbage");
  RidavizTest::DescriptorCapture err(2);
  EXPECT_EQ(readRun("k"), "<none>");
  expectLastResortMessage(err.finish());
  // The new store is complete; the lock file stayed, the damaged files and the incomplete backup
  // were kept, as one set.
  for (const char* name : kStoreFiles) {
    EXPECT_TRUE(fs::is_regular_file(env.storeFile(name))) << name;
    EXPECT_EQ(damagedCopies(env, name).size(), 1u) << name;
  }
  EXPECT_EQ(damagedCopies(env, "Backup").size(), 1u);
  EXPECT_EQ(setAsideSets(env).size(), 1u);
  EXPECT_EQ(readFile(env.storeDirectory() + "/" + damagedCopies(env, "daxo.vbx").at(0)), "garbage");
  EXPECT_TRUE(fs::exists(env.storeFile("daxo.vbx.lock")));
  EXPECT_TRUE(fs::is_regular_file(env.backupFile("daxo.vbx")));
  EXPECT_TRUE(fs::is_regular_file(env.backupFile(".complete")));
}

TEST_F(CLIVexaServiceManagerTest, DamagedBackupIsKeptAsideWithTheStore) {
  saveRun("k", "v");
  writeFile(env.storeFile("daxo.vbx"), "garbage");
  writeFile(env.backupFile("daxo.vbx"), "garbage too");
  RidavizTest::DescriptorCapture err(2);
  EXPECT_EQ(readRun("k"), "<none>");
  expectLastResortMessage(err.finish());
  EXPECT_EQ(damagedCopies(env, "Backup").size(), 1u);
  EXPECT_EQ(readFile(env.storeDirectory() + "/" + damagedCopies(env, "Backup").at(0) + "/daxo.vbx"),
            "garbage too");
  // The next change brings the fresh backup up to date.
  saveRun("k", "new");
  EXPECT_TRUE(fs::is_regular_file(env.backupFile(".complete")));
  EXPECT_EQ(readFile(env.backupFile("daxo.vbx")), readFile(env.storeFile("daxo.vbx")));
}

TEST_F(CLIVexaServiceManagerTest, ADamagedBackupAloneIsReplacedByTheNextVerifiedBackupAndKeptOnce) {
  saveRun("k", "v");
  std::string content = readFile(env.backupFile("daxo.vbx"));
  content.back() = static_cast<char>(content.back() ^ 1);
  writeFile(env.backupFile("daxo.vbx"), content);
  RidavizTest::DescriptorCapture err(2);
  saveRun("k", "w");
  EXPECT_EQ(err.finish(), "");
  EXPECT_EQ(readFile(env.backupFile("daxo.vbx")), readFile(env.storeFile("daxo.vbx")));
  ASSERT_EQ(damagedCopies(env, "Backup").size(), 1u);
  EXPECT_EQ(readFile(env.storeDirectory() + "/" + damagedCopies(env, "Backup").at(0) + "/daxo.vbx"), content);
  saveRun("k", "x");
  EXPECT_EQ(damagedCopies(env, "Backup").size(), 1u);
}

TEST_F(CLIVexaServiceManagerTest, OnlyAStoreThatVerifiesIsBackedUp) {
  saveRun("k", "v");
  const std::string backup = readFile(env.backupFile("daxo.vbx"));
  // A read-only run whose backup is missing a file verifies the store first: a damaged record
  // keeps it from being copied.
  fs::remove(env.backupFile("daxo.vbx.bak"));
  std::string content = readFile(env.storeFile("daxo.vbx"));
  content.back() = static_cast<char>(content.back() ^ 1);
  writeFile(env.storeFile("daxo.vbx"), content);
  CLIVexaServiceManager::getInstance();
  CLIVexaServiceManager::backup();
  CLIVexaServiceManager::cleanup();
  EXPECT_EQ(readFile(env.backupFile("daxo.vbx")), backup);
  EXPECT_FALSE(fs::exists(env.backupFile("daxo.vbx.bak")));
}

TEST_F(CLIVexaServiceManagerTest, AtMostThreeSetsAreKeptAndRemovingAllUsersDeletesThem) {
  saveRun("k", "v");
  for (int i = 0; i < 5; ++i) {
    writeFile(env.storeFile("daxo.vbx.FCD"), "damage " + std::to_string(i));
    RidavizTest::DescriptorCapture err(2);
    EXPECT_EQ(readRun("k"), "v");
    EXPECT_EQ(err.finish(), kRestored);
    EXPECT_EQ(setAsideSets(env).size(), std::min(i + 1, 3)) << i;
  }
  // The oldest went first.
  bool newest = false;
  for (const std::string& copy : damagedCopies(env, "daxo.vbx.FCD"))
    newest = newest || readFile(env.storeDirectory() + "/" + copy) == "damage 4";
  EXPECT_TRUE(newest);
  {
    RidavizTest::DescriptorCapture err(2);
    SecurityFile().removeSecurity("10.0.0.1", 443);
    CLIVexaServiceManager::cleanup();
    EXPECT_NE(err.finish().find("3 sets of damaged files kept in "), std::string::npos);
  }
  SecurityFile().cleanupSecurity();
  CLIVexaServiceManager::cleanup();
  EXPECT_TRUE(setAsideSets(env).empty());
}

TEST_F(CLIVexaServiceManagerTest, FailuresThatAreNotDamageTouchNothing) {
  saveRun("k", "v");
  for (const char* name : kStoreFiles) {
    struct Case {
      const char* what;
      std::function<void(const std::string&)> make;
    } cases[] = {
        {"a directory",
         [](const std::string& path) {
           fs::remove(path);
           fs::create_directories(path + "/inside");
         }},
        {"a FIFO",
         [](const std::string& path) {
           fs::remove(path);
           ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }},
        {"larger than the reader accepts",
         [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 64 << 20 | 1), 0); }},
    };
    for (const Case& c : cases) {
      // The previous generation is never read, so its size does not matter.
      if (name == std::string("daxo.vbx.bak") && c.what == std::string("larger than the reader accepts"))
        continue;
      const std::string good = readFile(env.storeFile(name));
      c.make(env.storeFile(name));
      const auto before = snapshot(env);
      RidavizTest::DescriptorCapture err(2);
      EXPECT_EQ(codeOf([] { CLIVexaServiceManager::getInstance(); }), 0x1000002) << name << ": " << c.what;
      // One line names the file and the reason.
      const std::string told = err.finish();
      EXPECT_NE(told.find(env.storeFile(name)), std::string::npos) << told;
      EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
      CLIVexaServiceManager::cleanup();
      EXPECT_EQ(snapshot(env), before) << name << ": " << c.what;
      fs::remove_all(env.storeFile(name));
      writeFile(env.storeFile(name), good);
    }
  }
  EXPECT_EQ(readRun("k"), "v");
}

TEST_F(CLIVexaServiceManagerTest, StoreDirectoriesMustBePrivate) {
  saveRun("k", "v");
  const std::string paths[] = {env.storeDirectory(), env.storeDirectory() + "/Backup"};
  for (const std::string& path : paths) {
    for (mode_t mode : {0777, 0702, 0722}) {
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
      const auto before = snapshot(env);
      EXPECT_EQ(codeOf([] { CLIVexaServiceManager::getInstance(); }), 0x1000002) << path << " " << mode;
      CLIVexaServiceManager::cleanup();
      EXPECT_EQ(snapshot(env), before);
      ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
    }
  }
  // A link in place of the backup directory is not followed.
  RIDAVIZ::Testing::TempDirectory elsewhere;
  fs::rename(env.storeDirectory() + "/Backup", elsewhere.path() + "/Backup");
  fs::create_directory_symlink(elsewhere.path() + "/Backup", env.storeDirectory() + "/Backup");
  EXPECT_EQ(codeOf([] { CLIVexaServiceManager::getInstance(); }), 0x1000002);
  CLIVexaServiceManager::cleanup();
}

TEST_F(CLIVexaServiceManagerTest, AFailedBackupKeepsThePreviousGeneration) {
  saveRun("k", "first");
  std::map<std::string, std::string> previous;
  for (const char* name : kStoreFiles) previous[name] = readFile(env.backupFile(name));
  CLIVexaServiceManager* manager = CLIVexaServiceManager::getInstance();
  SecurityFile(manager->getLockBoxService()).setLockboxProp("k", "second");
  // The last live file cannot be read.
  const std::string live = readFile(env.storeFile("daxo.vbx.FCD"));
  fs::remove(env.storeFile("daxo.vbx.FCD"));
  fs::create_directory(env.storeFile("daxo.vbx.FCD"));
  EXPECT_EQ(codeOf(&CLIVexaServiceManager::backup), 0x1000002);
  CLIVexaServiceManager::cleanup();
  for (const char* name : kStoreFiles) EXPECT_EQ(readFile(env.backupFile(name)), previous[name]) << name;
  EXPECT_TRUE(fs::is_regular_file(env.backupFile(".complete")));
  EXPECT_TRUE(fs::is_regular_file(env.backupFile(".lbflag")));
  // Nothing temporary is left in the backup directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(env.storeDirectory() + "/Backup"), fs::directory_iterator()),
            6);
  fs::remove(env.storeFile("daxo.vbx.FCD"));
  writeFile(env.storeFile("daxo.vbx.FCD"), live);
  EXPECT_EQ(readRun("k"), "second");
}

TEST_F(CLIVexaServiceManagerTest, BackupRunsOnlyAfterAChangeOrWhenIncomplete) {
  saveRun("k", "v");
  const auto written = snapshot(env);
  // A run that only reads leaves every file as it was.
  EXPECT_EQ(readRun("k"), "v");
  CLIVexaServiceManager::getInstance();
  CLIVexaServiceManager::backup();
  CLIVexaServiceManager::cleanup();
  EXPECT_EQ(snapshot(env), written);
  // An incomplete backup is written again by the next run that uses the store.
  fs::remove(env.backupFile(".complete"));
  fs::remove(env.backupFile("daxo.vbx"));
  CLIVexaServiceManager::getInstance();
  CLIVexaServiceManager::backup();
  CLIVexaServiceManager::cleanup();
  EXPECT_EQ(snapshot(env), written);
}

// After a commit that replaces or removes a lockbox value, every copy the client keeps (the
// previous generation, the backup) is a copy of the current generation; a run killed before that
// leaves a mark, and the next run that takes the lock finishes the rewrite before anything else.
TEST_F(CLIVexaServiceManagerTest, NoCopyKeepsAReplacedOrRemovedValueEvenAfterAKill) {
  const std::string mark = env.storeFile("daxo.vbx.scrubbing");
  auto expectNoOlderCopy = [&](const char* what) {
    const std::string current = readFile(env.storeFile("daxo.vbx"));
    EXPECT_EQ(readFile(env.storeFile("daxo.vbx.bak")), current) << what;
    EXPECT_EQ(readFile(env.backupFile("daxo.vbx")), current) << what;
    EXPECT_EQ(readFile(env.backupFile("daxo.vbx.bak")), current) << what;
    EXPECT_FALSE(fs::exists(mark)) << what;
  };
  const struct {
    const char* what;
    std::function<void()> change;
    std::string after;
  } cases[] = {
      {"replaced", [&] { saveRun("k", "new-secret"); }, "new-secret"},
      {"removed",
       [&] {
         SecurityFile(CLIVexaServiceManager::getInstance()->getLockBoxService()).rmLockboxProp("k");
         CLIVexaServiceManager::backup();
         CLIVexaServiceManager::cleanup();
       },
       "<none>"},
  };
  for (const auto& c : cases) {
    fs::remove_all(env.storeDirectory());
    saveRun("k", "old-secret");
    saveRun("other", "kept");  // the previous generation holds the old secret too
    std::map<std::string, std::string> before;
    for (const std::string& path : {env.storeFile("daxo.vbx"), env.storeFile("daxo.vbx.bak"),
                                    env.backupFile("daxo.vbx"), env.backupFile("daxo.vbx.bak")})
      before[path] = readFile(path);
    c.change();
    expectNoOlderCopy(c.what);
    // Killed between the commit and the rewrite of the copies: they hold the generations before.
    for (const auto& [path, bytes] : before) {
      if (path != env.storeFile("daxo.vbx")) writeFile(path, bytes);
    }
    writeFile(mark, "");
    EXPECT_EQ(readRun("k"), c.after) << c.what;
    expectNoOlderCopy(c.what);
  }
  // A value put again unchanged keeps the previous generation as the rollback copy.
  const std::string current = readFile(env.storeFile("daxo.vbx"));
  saveRun("other", "kept");
  EXPECT_EQ(readFile(env.storeFile("daxo.vbx.bak")), current);
}

TEST_F(CLIVexaServiceManagerTest, MissingLibraryFailsBeforeTheStoreIsTouched) {
  RIDAVIZ::Testing::ScopedEnvironment noLibrary("VBX_LIBRARY_PATH", std::nullopt);
  EXPECT_EQ(codeOf([] { CLIVexaServiceManager::getInstance(); }), 0x1000002);
  EXPECT_FALSE(fs::exists(env.dataDirectory() + "/.brenlo"));
}

TEST(CLIVexaServiceManagerSpace, TenMebibytesAreEnough) {
  EXPECT_NO_THROW(CLIVexaServiceManager::checkFreeSpace(10485760));
  EXPECT_NO_THROW(CLIVexaServiceManager::checkFreeSpace(UINT64_MAX));
  for (uint64_t tooLittle : {uint64_t{10485759}, uint64_t{0}}) {
    EXPECT_EQ(codeOf([&] { CLIVexaServiceManager::checkFreeSpace(tooLittle); }), 0x1000020) << tooLittle;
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
  for (const Case& c : cases) {
    EXPECT_EQ(vbxSearchDirectories(c.directory, c.variable), c.expected)
        << c.directory << " | " << c.variable;
  }
}

TEST(CLIVbxLoader, MountAndDismount) {
  SecureStorageEnvironment env;
  EXPECT_EQ(vbx_dismount(), 0);  // nothing loaded
  EXPECT_EQ(vbx_mount("/nonexistent-directory", nullptr), -2);
  EXPECT_EQ(vbx_mount("/", ""), 0);
  EXPECT_EQ(vbx_dismount(), 0);
  RIDAVIZ::Testing::ScopedEnvironment elsewhere("VBX_LIBRARY_PATH", "/nonexistent-directory");
  RIDAVIZ::Testing::ScopedEnvironment named("OTHER_VBX_PATH", RIDAVIZ_TEST_VBX_DIR);
  EXPECT_EQ(vbx_mount("/", nullptr), -58);
  EXPECT_EQ(vbx_mount("/", "OTHER_VBX_PATH"), 0);
  EXPECT_EQ(vbx_dismount(), 0);
}

}  // namespace
