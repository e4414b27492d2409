#include "LifeCycle.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "FailingFileSystem.h"
#include "Store.h"
#include "StoreExceptions.h"
#include "TestFiles.h"

using RIDAVIZ::Testing::readFile;
using RIDAVIZ::Testing::writeFile;

namespace {

namespace fs = std::filesystem;
using Daxo::EXCEPTIONS::DaxoException;
using RIDAVIZ::Testing::FailingFileSystem;
using Call = FailingFileSystem::Call;

const std::string kPassphrase = "MTAwMA==passphrase-constant-of-32-chars";

// Every file call the life cycle makes.
const Call kCalls[] = {Call::Open,    Call::Openat,    Call::Mkostemp, Call::Close,     Call::Read,
                       Call::Write,   Call::Fsync,     Call::Fstat,    Call::Stat,      Call::Lstat,
                       Call::Flock,   Call::Fchmod,    Call::Rename,   Call::Renameat2, Call::Link,
                       Call::Linkat,  Call::Unlink,    Call::Rmdir,    Call::Mkdir,     Call::Opendir,
                       Call::Readdir, Call::Getrandom, Call::Fstatat,  Call::Unlinkat};

// What one failed run of an operation did.
struct Outcome {
  bool threw = false;
  bool lastResort = false;  // the operation's report says so
  unsigned made = 0;        // calls of the failed kind it made
};

// Runs `operation` in a child process with `call` failing at its `nth` call (once, or from then on),
// bounded by an alarm: a hang fails the case instead of the test run.
std::optional<Outcome> runFailing(const std::function<bool()>& operation, Call call, unsigned nth,
                                  bool once) {
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    ::alarm(60);
    Outcome outcome;
    {
      FailingFileSystem files;
      if (once) {
        files.fail(call, EIO, nth);
      } else {
        files.failFrom(call, EIO, nth);
      }
      try {
        outcome.lastResort = operation();
      } catch (...) {
        outcome.threw = true;
      }
      outcome.made = files.calls(call);
    }
    const ssize_t written = ::write(channel[1], &outcome, sizeof outcome);
    ::_exit(written == sizeof outcome ? 0 : 1);
  }
  ::close(channel[1]);
  Outcome outcome;
  const ssize_t got = ::read(channel[0], &outcome, sizeof outcome);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "the operation hangs";
  if (got != sizeof outcome || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return outcome;
}

// A private temporary directory, on /dev/shm when there is one.
class MemoryDirectory {
 public:
  MemoryDirectory() {
    std::string pattern =
        (fs::is_directory("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string()) +
        "/ridaviz-sweep-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    _path = pattern;
  }
  ~MemoryDirectory() {
    std::error_code ignored;
    fs::remove_all(_path, ignored);
  }
  MemoryDirectory(const MemoryDirectory&) = delete;
  MemoryDirectory& operator=(const MemoryDirectory&) = delete;
  std::string path(const std::string& name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

class LifeCycleSweep : public ::testing::Test {
 protected:
  std::string store() const { return dir.path("cert"); }
  std::string file(const std::string& name) const { return store() + "/" + name; }
  std::string backup(const std::string& name) const { return store() + "/Backup/" + name; }
  Vexa::LifeCycle lifeCycle() const {
    const std::string directory = store();
    return Vexa::LifeCycle(
        directory, [] { return kPassphrase; }, [directory] { Vexa::Store::create(directory, kPassphrase); });
  }
  // A store holding k = `value` and a complete backup of it.
  void make(const std::string& value) {
    fs::remove_all(store());
    fs::create_directory(store());
    fs::permissions(store(), fs::perms::owner_all);
    lifeCycle().createStore(true);
    put(value);
    lifeCycle().backup(false);
  }
  void put(const std::string& value) const {
    Vexa::Store::open(store(), kPassphrase)->put("lockbox", "k", value);
  }
  // The value of k in the store of `directory`; "<none>" without one, "<fails>" when it does not open.
  static std::string valueIn(const std::string& directory) {
    try {
      const std::optional<std::string> value = Vexa::Store::open(directory, kPassphrase)->get("lockbox", "k");
      return value ? *value : "<none>";
    } catch (const DaxoException&) {
      return "<fails>";
    }
  }
  // The temporary files left in the store directory and the backup.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const std::string& directory : {store(), store() + "/Backup"}) {
      if (!fs::is_directory(directory)) continue;
      for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.' && name != ".lbflag" && name != ".complete")
          found.push_back(entry.path().string());
      }
    }
    return found;
  }
  bool anySetAside() const {
    for (const fs::directory_entry& entry : fs::directory_iterator(store())) {
      if (entry.path().filename().string().find(".damaged-") != std::string::npos) return true;
    }
    return false;
  }
  static void damage(const std::string& path) {
    std::string bytes = readFile(path);
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    writeFile(path, bytes);
  }

  // Fails every call of kCalls in turn, once and from then on, in `operation` run on the state
  // `prepare` makes; `check` looks at what each failure left. Returns the number of cases.
  unsigned sweep(const std::function<void()>& prepare, const std::function<bool()>& operation,
                 const std::function<void(const Outcome&)>& check) {
    unsigned cases = 0;
    bool anyFailed = false;
    // The state is made once and copied for each case.
    prepare();
    const std::string snapshot = dir.path("snapshot");
    fs::copy(store(), snapshot, fs::copy_options::recursive);
    auto restore = [&] {
      fs::remove_all(store());
      fs::copy(snapshot, store(), fs::copy_options::recursive);
    };
    for (const Call call : kCalls) {
      for (const bool once : {true, false}) {
        for (unsigned nth = 1;; ++nth) {
          SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(call)
                                          << (once ? " fails once at " : " fails from ") << nth);
          restore();
          const std::optional<Outcome> outcome = runFailing(operation, call, nth, once);
          ++cases;
          if (!outcome) {
            ADD_FAILURE() << "the operation did not finish";
            break;
          }
          anyFailed = anyFailed || outcome->threw;
          check(*outcome);
          if (outcome->made < nth) break;  // fewer such calls: no later one to fail
        }
      }
    }
    EXPECT_TRUE(anyFailed);
    return cases;
  }

  // In memory where the machine has it: the sweeps sync thousands of files.
  MemoryDirectory dir;
};

// Looking at the store (under its lock) removes the temporary files that a writer killed on the
// way left for any file of the store's set, in one listing, and nothing else.
TEST_F(LifeCycleSweep, LookingAtTheStoreRemovesTemporariesOfADeadWriter) {
  make("v");
  const char* const temporaries[] = {".daxo.vbx.Ab12Cd",           ".daxo.vbx.FCD.x0y1z2",
                                     ".vexa-tmp-daxo.vbx.Ab12Cd",  ".daxo.vbx.bak.q1w2e3",
                                     ".daxo.vbx.restoring.a1b2c3", ".daxo.vbx.emptied.zzzzzz",
                                     ".daxo.vbx.scrubbing.AAAAAA", "..lbflag.b0b0b0"};
  const char* const others[] = {".daxo.vbx.notours", ".daxo.vbx.Ab12C", ".other.Ab12Cd", "daxo.vbx.Ab12Cd"};
  for (const char* name : temporaries) writeFile(file(name), "half-written");
  for (const char* name : others) writeFile(file(name), "kept");
  {
    RIDAVIZ::Testing::FailingFileSystem files;
    const std::unique_ptr<Vexa::StoreLock> lock = lifeCycle().lock();
    EXPECT_EQ(lifeCycle().inspect(), Vexa::LifeCycle::State::Ready);
    EXPECT_EQ(files.calls(Call::Opendir), 1u);
  }
  for (const char* name : temporaries) EXPECT_FALSE(fs::exists(file(name))) << name;
  for (const char* name : others) EXPECT_TRUE(fs::exists(file(name))) << name;
  EXPECT_EQ(valueIn(store()), "v");
}

void report(const char* what, unsigned cases, std::chrono::steady_clock::time_point started) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("%s: %u cases in %lld ms\n", what, cases, static_cast<long long>(elapsed.count()));
}

// A backup failing at any file call leaves the backup whole (it opens, as the old or the new
// state, and is still complete), the store as it was, no temporary file and nothing set aside; the
// next backup then brings it up to date.
TEST_F(LifeCycleSweep, ABackupFailingAtAnyFileCallLeavesTheOldOrTheNewBackupWhole) {
  const auto started = std::chrono::steady_clock::now();
  const unsigned cases = sweep(
      [&] {
        make("old");
        put("new");
      },
      [&] {
        lifeCycle().backup(false);
        return false;
      },
      [&](const Outcome& outcome) {
        EXPECT_EQ(valueIn(store()), "new");
        const std::string backedUp = valueIn(store() + "/Backup");
        EXPECT_TRUE(backedUp == "old" || backedUp == "new") << backedUp;
        if (!outcome.threw) {
          EXPECT_EQ(backedUp, "new");
        }
        EXPECT_TRUE(fs::exists(backup(".complete")));
        EXPECT_EQ(temporaries(), std::vector<std::string>());
        EXPECT_FALSE(anySetAside());
        lifeCycle().backup(false);
        EXPECT_EQ(valueIn(store() + "/Backup"), "new");
      });
  report("backup sweep", cases, started);
}

// A restore failing at any file call never loses the backup's data: the backup stays whole, no
// temporary file is left, and the next repair (or the store as the failed one left it) holds the
// backup's value; no failure makes it a last resort.
TEST_F(LifeCycleSweep, ARestoreFailingAtAnyFileCallLosesNothingOfTheBackup) {
  const auto started = std::chrono::steady_clock::now();
  const unsigned cases = sweep(
      [&] {
        make("saved");
        damage(file("daxo.vbx"));
      },
      [&] {
        const std::unique_ptr<Vexa::StoreLock> lock = lifeCycle().lock();
        return lifeCycle().repair(false).lastResort;
      },
      [&](const Outcome& outcome) {
        EXPECT_FALSE(outcome.lastResort);
        EXPECT_EQ(valueIn(store() + "/Backup"), "saved");
        EXPECT_TRUE(fs::exists(backup(".complete")));
        EXPECT_EQ(temporaries(), std::vector<std::string>());
        Vexa::LifeCycle next = lifeCycle();
        const std::unique_ptr<Vexa::StoreLock> lock = next.lock();
        if (next.inspect() != Vexa::LifeCycle::State::Ready || valueIn(store()) != "saved") {
          EXPECT_FALSE(next.repair(false).lastResort);
        }
        EXPECT_EQ(valueIn(store()), "saved");
        EXPECT_FALSE(fs::exists(file("daxo.vbx.restoring")));
      });
  report("restore sweep", cases, started);
}

// A last resort failing at any file call leaves a state from which the next repair ends with a new
// empty store that opens, the user told (by the failed run's report or the next one's), and no
// mark or temporary file once that was said.
TEST_F(LifeCycleSweep, ALastResortFailingAtAnyFileCallEndsWithANewStoreAndItsAnnouncement) {
  const auto started = std::chrono::steady_clock::now();
  const unsigned cases = sweep(
      [&] {
        make("lost");
        damage(file("daxo.vbx"));
        damage(backup("daxo.vbx"));
      },
      [&] {
        const std::unique_ptr<Vexa::StoreLock> lock = lifeCycle().lock();
        Vexa::LifeCycle lifeCycle = this->lifeCycle();
        const bool told = lifeCycle.repair(false).lastResort;
        if (told) lifeCycle.announced();
        return told;
      },
      [&](const Outcome& outcome) {
        Vexa::LifeCycle next = lifeCycle();
        std::unique_ptr<Vexa::StoreLock> lock = next.lock();
        bool told = outcome.lastResort;
        if (next.inspect() != Vexa::LifeCycle::State::Ready || valueIn(store()) == "<fails>")
          told = next.repair(false).lastResort || told;
        if (const std::optional<Vexa::Report> pending = next.pendingAnnouncement()) {
          told = told || pending->lastResort;
          next.announced();
        }
        EXPECT_TRUE(told);
        EXPECT_EQ(valueIn(store()), "<none>");
        // A failing unlink may leave temporary copies in the backup: its next update removes them.
        lock.reset();
        next.backup(false);
        EXPECT_EQ(valueIn(store() + "/Backup"), "<none>");
        EXPECT_EQ(temporaries(), std::vector<std::string>());
        for (const char* mark : {"daxo.vbx.emptied", "daxo.vbx.restoring"})
          EXPECT_FALSE(fs::exists(file(mark))) << mark;
      });
  report("last-resort sweep", cases, started);
}

}  // namespace
