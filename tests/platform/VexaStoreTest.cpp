/*
 * Exercises the store end to end through its files: each fixture test starts from a freshly
 * created store in its own temporary directory, then writes through Store, or corrupts, truncates,
 * swaps or replaces its files, and checks what opening, reading and committing report. Two helpers
 * fold the outcome of opening into one comparable value (a message, or a damage/other/opened
 * verdict), so loops over every file, byte and length can assert on it directly. Table encoding
 * and the cross-process lock are tested without the fixture. Tests that damage a file restore it
 * before the next file, so each failure is attributed to the file just changed.
 */
#include "VexaStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "DaxoExceptions.h"
#include "ScopedEnvironment.h"
#include "TestFiles.h"

using RIDAVIZ::Testing::readFile;
using RIDAVIZ::Testing::writeFile;

namespace {

namespace fs = std::filesystem;
using Daxo::EXCEPTIONS::DaxoException;
using RIDAVIZ::Testing::TempDirectory;

// One fixed passphrase for every store, so each reopen derives the same keys; tests that need a
// wrong one append to it or pass an empty string.
const std::string kPassphrase = "MTAwMA==passphrase-constant-of-32-chars";

// The message of the DaxoException that opening throws, or "" when the store opens.
std::string openFailure(const std::string& directory, const std::string& passphrase = kPassphrase) {
  // A string, not a bool, lets tests compare the exact message; an empty message is mapped to a
  // marker so that a failure can never look like the "" of success.
  try {
    Vexa::Store::open(directory, passphrase);
    return "";
  } catch (const DaxoException& e) {
    return e.getMessage().empty() ? "(empty message)" : e.getMessage();
  }
}

// Each test gets a new TempDirectory with a store already created in it, at generation 0 and with
// no entries.
class VexaStoreTest : public ::testing::Test {
 protected:
  // Runs before every test body; create refuses to overwrite existing files, so it relies on the
  // directory being fresh.
  void SetUp() override { Vexa::Store::create(dir.path(), kPassphrase); }
  std::string file(const char* name) const { return dir.path(name); }

  TempDirectory dir;
};

// Mode 0600 means only the owner may read or write each file; the directory count afterwards shows
// creation and opening leave no temporaries.
TEST_F(VexaStoreTest, NewStoreHasFourPrivateFilesAndNoEntries) {
  for (const char* name : Vexa::kStoreFileNames) {
    struct stat info;
    ASSERT_EQ(::stat(file(name).c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  EXPECT_EQ(store->generation(), 0u);
  EXPECT_TRUE(store->entries("lockbox").empty());
  EXPECT_FALSE(store->get("lockbox", "k"));
  // Only the four files: no temporaries left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

TEST_F(VexaStoreTest, EveryTableRoundTripsThroughTheFiles) {
  // Built with an explicit length because the literal holds a NUL, which would otherwise end the
  // string at its first byte; NUL, newline, '=' and ',' check that keys and values are framed by
  // length, not by separators.
  const std::string binary("\0\x01\xff\n=,", 6);
  const struct {
    std::string table, key, value;
  } entries[] = {
      {"lockbox", "TOVI_SEC_ALL_HOSTS_LIST", ""},
      {"lockbox", "TOVI_SEC_ADDRESS_10.0.0.5_PORT_443_PASSWORD", "s3cr3t p\xc3\xa4ss"},
      {"certificates", "CN=a,O=b\n01AB", binary},
      {"certificates", binary, std::string(70000, 'x')},
      {"another", "k", "v"},
  };
  {
    auto store = Vexa::Store::open(dir.path(), kPassphrase);
    for (const auto& e : entries) store->put(e.table, e.key, e.value);
    // Each put is its own commit, so five puts bring the generation from 0 to 5.
    EXPECT_EQ(store->generation(), std::size(entries));
  }
  auto reopened = Vexa::Store::open(dir.path(), kPassphrase);
  for (const auto& e : entries) {
    ASSERT_TRUE(reopened->get(e.table, e.key)) << e.table << " " << e.key;
    EXPECT_EQ(*reopened->get(e.table, e.key), e.value);
  }
  // Two entries each: the certificates keys differ (one text, one binary), so neither overwrites
  // the other.
  EXPECT_EQ(reopened->entries("lockbox").size(), 2u);
  EXPECT_EQ(reopened->entries("certificates").size(), 2u);
  EXPECT_TRUE(reopened->erase("another", "k"));
  // The second erase finds nothing and reports false.
  EXPECT_FALSE(reopened->erase("another", "k"));
  EXPECT_TRUE(reopened->entries("another").empty());
}

TEST_F(VexaStoreTest, BatchCommitsOnceAndClearsTables) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  // Three changes in one Changes batch make a single commit, so the generation moves only to 1.
  store->commit(
      Vexa::Changes().put("certificates", "a", "1").put("certificates", "b", "2").put("lockbox", "x", "y"));
  EXPECT_EQ(store->generation(), 1u);
  // Changes apply in order: clear removes a and b, then c is added, so certificates holds only c;
  // erasing x empties lockbox.
  store->commit(Vexa::Changes().clear("certificates").put("certificates", "c", "3").erase("lockbox", "x"));
  auto reopened = Vexa::Store::open(dir.path(), kPassphrase);
  EXPECT_EQ(reopened->generation(), 2u);
  EXPECT_EQ(reopened->entries("certificates"), (Vexa::Table{{"c", "3"}}));
  EXPECT_TRUE(reopened->entries("lockbox").empty());
}

TEST_F(VexaStoreTest, ContentIsNotReadableInTheFiles) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  store->put("lockbox", "user-key", "PlainUserName");
  store->put("lockbox", "password-key", "PlainPassword");
  for (const char* name : Vexa::kStoreFileNames) {
    std::string bytes = readFile(file(name));
    // The table name and a key are searched for as well as the values, across all four files.
    for (const char* secret : {"PlainUserName", "PlainPassword", "user-key", "lockbox"}) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << name << " holds " << secret;
    }
  }
}

TEST_F(VexaStoreTest, EachWriteUsesAFreshNonce) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  store->put("lockbox", "k", "same");
  std::string first = readFile(file("daxo.vbx"));
  store->put("lockbox", "k", "same");
  std::string second = readFile(file("daxo.vbx"));
  // Equal sizes mean both files share one layout, so the same 12 bytes at offset 36 (8 + 4 + 16 +
  // 8) can be compared.
  ASSERT_EQ(first.size(), second.size());
  // Header: magic 8, format 4, store id 16, generation 8, nonce 12.
  EXPECT_NE(first.substr(36, 12), second.substr(36, 12));
}

// Flips the lowest bit of each byte of each file, one at a time; every variant must fail to open,
// and the good file must open again before the next file is tried.
TEST_F(VexaStoreTest, EveryChangedByteOfEveryFileFailsToOpen) {
  Vexa::Store::open(dir.path(), kPassphrase)->put("lockbox", "k", "value");
  for (const char* name : Vexa::kStoreFileNames) {
    const std::string good = readFile(file(name));
    for (std::size_t i = 0; i < good.size(); ++i) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ 0x01);
      writeFile(file(name), bad);
      EXPECT_NE(openFailure(dir.path()), "") << name << " byte " << i;
    }
    writeFile(file(name), good);
    ASSERT_EQ(openFailure(dir.path()), "");
  }
}

// Every prefix from 0 to size - 1 bytes, and one extra byte, must fail, so a file is accepted only
// at its exact length.
TEST_F(VexaStoreTest, EveryTruncationOfEveryFileFailsToOpen) {
  Vexa::Store::open(dir.path(), kPassphrase)->put("lockbox", "k", "value");
  for (const char* name : Vexa::kStoreFileNames) {
    const std::string good = readFile(file(name));
    for (std::size_t length = 0; length < good.size(); ++length) {
      writeFile(file(name), good.substr(0, length));
      EXPECT_NE(openFailure(dir.path()), "") << name << " cut to " << length;
    }
    writeFile(file(name), good + "x");
    EXPECT_NE(openFailure(dir.path()), "") << name << " with a byte appended";
    writeFile(file(name), good);
  }
  EXPECT_EQ(openFailure(dir.path()), "");
}

// A wrong and an empty passphrase give the same message, which does not say whether the passphrase
// or the descriptor is at fault.
TEST_F(VexaStoreTest, WrongPassphraseIsToldApart) {
  EXPECT_EQ(openFailure(dir.path(), kPassphrase + "x"),
            "The passphrase does not open the store, or its descriptor is damaged");
  EXPECT_EQ(openFailure(dir.path(), ""),
            "The passphrase does not open the store, or its descriptor is damaged");
  EXPECT_EQ(openFailure(dir.path()), "");
}

// Each file in turn is missing, a directory, a FIFO with no writer, and a link to an endless
// device; all must be refused without hanging, and the restored set must open.
TEST_F(VexaStoreTest, MissingOrOddFilesFailToOpen) {
  for (const char* name : Vexa::kStoreFileNames) {
    const std::string good = readFile(file(name));
    fs::remove(file(name));
    EXPECT_NE(openFailure(dir.path()), "") << name << " missing";
    fs::create_directory(file(name));
    EXPECT_NE(openFailure(dir.path()), "") << name << " a directory";
    fs::remove(file(name));
    ASSERT_EQ(::mkfifo(file(name).c_str(), 0600), 0);
    EXPECT_NE(openFailure(dir.path()), "") << name << " a FIFO";  // and does not block
    fs::remove(file(name));
    fs::create_symlink("/dev/zero", file(name));
    EXPECT_NE(openFailure(dir.path()), "") << name << " a link";
    fs::remove(file(name));
    writeFile(file(name), good);
  }
  EXPECT_EQ(openFailure(dir.path()), "");
}

// Both stores share the passphrase, so only what distinguishes the two stores can make the swapped
// content or backup file fail.
TEST_F(VexaStoreTest, FilesOfAnotherStoreDoNotMix) {
  TempDirectory other;
  Vexa::Store::create(other.path(), kPassphrase);
  for (const char* name : {"daxo.vbx", "daxo.vbx.bak"}) {
    const std::string good = readFile(file(name));
    fs::copy_file(other.path(name), file(name), fs::copy_options::overwrite_existing);
    EXPECT_NE(openFailure(dir.path()), "") << name;
    writeFile(file(name), good);
  }
}

// Saves the content file of generation 1 for later, then makes two more commits to reach
// generation 3.
TEST_F(VexaStoreTest, GenerationsMustBeAdjacent) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  store->put("lockbox", "k", "1");
  const std::string generation1 = readFile(file("daxo.vbx"));
  store->put("lockbox", "k", "2");
  store->put("lockbox", "k", "3");
  // A crash between the two writes of a commit leaves the current generation twice: it opens as
  // the old state.
  const std::string generation3 = readFile(file("daxo.vbx"));
  writeFile(file("daxo.vbx.bak"), generation3);
  EXPECT_EQ(*Vexa::Store::open(dir.path(), kPassphrase)->get("lockbox", "k"), "3");
  // A content file put back from an older generation does not.
  writeFile(file("daxo.vbx.bak"), generation1);
  // Generations 3 and 1 are not adjacent, which gives this exact message rather than a damage
  // error.
  EXPECT_EQ(openFailure(dir.path()), "The store generations do not match");
}

// Replacing daxo.vbx.bak with a non-empty directory makes the commit fail; the in-memory value and
// generation must stay as before, and the restored files reopen with the old value.
TEST_F(VexaStoreTest, FailedCommitChangesNothing) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  store->put("lockbox", "k", "old");
  // The rename over daxo.vbx.bak cannot replace a non-empty directory.
  const std::string previous = readFile(file("daxo.vbx.bak"));
  fs::remove(file("daxo.vbx.bak"));
  fs::create_directories(file("daxo.vbx.bak") + "/x");
  EXPECT_THROW(store->put("lockbox", "k", "new"), DaxoException);
  EXPECT_EQ(*store->get("lockbox", "k"), "old");
  EXPECT_EQ(store->generation(), 1u);
  fs::remove_all(file("daxo.vbx.bak"));
  writeFile(file("daxo.vbx.bak"), previous);
  EXPECT_EQ(*Vexa::Store::open(dir.path(), kPassphrase)->get("lockbox", "k"), "old");
  // No temporary file stays behind: the store files and the lock the commit took.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5);
}

// The three names shaped like a writer's temporaries are removed on open, while the fourth, with
// another suffix, is left alone.
TEST_F(VexaStoreTest, OpeningRemovesTemporariesOfADeadWriter) {
  for (const char* name : {".daxo.vbx.Ab12Cd", ".daxo.vbx.FCD.x0y1z2", ".vexa-tmp-daxo.vbx.Ab12Cd"}) {
    writeFile(file(name), "half-written");
  }
  writeFile(file(".daxo.vbx.notours"), "kept");
  ASSERT_EQ(openFailure(dir.path()), "");
  EXPECT_FALSE(fs::exists(file(".daxo.vbx.Ab12Cd")));
  EXPECT_FALSE(fs::exists(file(".daxo.vbx.FCD.x0y1z2")));
  EXPECT_FALSE(fs::exists(file(".vexa-tmp-daxo.vbx.Ab12Cd")));
  EXPECT_TRUE(fs::exists(file(".daxo.vbx.notours")));
}

// Whether opening fails as damage (true), as another failure (false), or opens (nullopt).
std::optional<bool> openFailsAsDamage(const std::string& directory) {
  try {
    Vexa::Store::open(directory, kPassphrase);
    return std::nullopt;
  } catch (const Daxo::EXCEPTIONS::DamagedStoreException&) {
    return true;
  } catch (const DaxoException&) {
    return false;
  }
}

// Content faults (a changed byte at offset 20, a cut, an empty file) must be damage; a wrong kind
// of file or an oversize one must fail otherwise.
TEST_F(VexaStoreTest, OnlyAuthenticationAndFormatFailuresAreDamage) {
  Vexa::Store::open(dir.path(), kPassphrase)->put("lockbox", "k", "value");
  for (const char* name : Vexa::kStoreFileNames) {
    const std::string good = readFile(file(name));
    struct Case {
      const char* what;
      std::function<void()> make;
      bool damage;
    } cases[] = {
        {"a changed byte", [&] { writeFile(file(name), good.substr(0, 20) + "!" + good.substr(21)); }, true},
        {"cut short", [&] { writeFile(file(name), good.substr(0, good.size() / 2)); }, true},
        {"empty", [&] { writeFile(file(name), ""); }, true},
        {"a directory",
         [&] {
           fs::remove(file(name));
           fs::create_directory(file(name));
         },
         false},
        {"a FIFO",
         [&] {
           fs::remove(file(name));
           ASSERT_EQ(::mkfifo(file(name).c_str(), 0600), 0);
         },
         false},
        {"a link",
         [&] {
           fs::remove(file(name));
           // For daxo.vbx itself this makes a link that points at its own path.
           fs::create_symlink(dir.path("daxo.vbx"), file(name));
         },
         false},
        {"larger than the reader accepts",
         [&] { ASSERT_EQ(::truncate(file(name).c_str(), Vexa::Store::kMaxFileSize + 1), 0); }, false},
    };
    for (const Case& c : cases) {
      c.make();
      EXPECT_EQ(openFailsAsDamage(dir.path()), std::optional<bool>(c.damage)) << name << ": " << c.what;
      // remove_all clears a file, directory, FIFO or link alike before the good bytes go back.
      fs::remove_all(file(name));
      writeFile(file(name), good);
    }
  }
  EXPECT_EQ(openFailsAsDamage(dir.path()), std::nullopt);
}

// Two Store objects on one directory; each commit re-reads the other's, so the second sees a and
// the list becomes "xy", after four commits in total.
TEST_F(VexaStoreTest, CommitsOfTwoOpenStoresKeepBothChanges) {
  auto first = Vexa::Store::open(dir.path(), kPassphrase);
  auto second = Vexa::Store::open(dir.path(), kPassphrase);
  first->put("lockbox", "a", "1");
  second->put("lockbox", "b", "2");
  // The second commit read the first one back before it applied its own change.
  EXPECT_EQ(*second->get("lockbox", "a"), "1");
  first->update([&] { first->put("lockbox", "list", first->get("lockbox", "list").value_or("") + "x"); });
  second->update([&] { second->put("lockbox", "list", second->get("lockbox", "list").value_or("") + "y"); });
  auto reopened = Vexa::Store::open(dir.path(), kPassphrase);
  EXPECT_EQ(reopened->entries("lockbox"), (Vexa::Table{{"a", "1"}, {"b", "2"}, {"list", "xy"}}));
  EXPECT_EQ(reopened->generation(), 4u);
}

// The first put is commit 1; the whole update, nested one included, is commit 2, and b copies a's
// pending value "1".
TEST_F(VexaStoreTest, AnUpdateIsOneCommit) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  store->put("lockbox", "gone", "x");
  store->update([&] {
    store->put("lockbox", "a", "1");
    store->put("certificates", "c", "2");
    store->erase("lockbox", "gone");
    // Nested updates join the outer one, and reads see the changes so far.
    store->update([&] { store->put("lockbox", "b", *store->get("lockbox", "a")); });
  });
  EXPECT_EQ(store->generation(), 2u);
  EXPECT_EQ(store->commits(), 2u);
  auto reopened = Vexa::Store::open(dir.path(), kPassphrase);
  EXPECT_EQ(reopened->entries("lockbox"), (Vexa::Table{{"a", "1"}, {"b", "1"}}));
  EXPECT_EQ(reopened->entries("certificates"), (Vexa::Table{{"c", "2"}}));
  // An update that changes nothing writes nothing.
  const std::string before = readFile(file("daxo.vbx"));
  // An update with only a read leaves the file byte for byte unchanged and the commit count at 2.
  store->update([&] { store->get("lockbox", "a"); });
  EXPECT_EQ(readFile(file("daxo.vbx")), before);
  EXPECT_EQ(store->commits(), 2u);
}

// The put made before the throw is still committed when the exception leaves update, which passes
// the exception on to the caller.
TEST_F(VexaStoreTest, AFailingActivityKeepsWhatItDidBeforeTheFailure) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  EXPECT_THROW(store->update([&] {
    store->put("lockbox", "before", "1");
    throw std::runtime_error("the activity fails");
  }),
               std::runtime_error);
  EXPECT_EQ(*Vexa::Store::open(dir.path(), kPassphrase)->get("lockbox", "before"), "1");
}

// A value 50 bytes under kMaxFileSize overflows the limit once framing and header are added; the
// refused put must change neither the store nor the file, and later puts still work, leaving
// entries 1 and 3.
TEST_F(VexaStoreTest, ACommitBeyondTheReaderLimitIsRefused) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  store->put("certificates", "1", "small");
  const std::string before = readFile(file("daxo.vbx"));
  // The value alone fits; with the record's framing and the file's header it does not.
  EXPECT_THROW(store->put("certificates", "2", std::string(Vexa::Store::kMaxFileSize - 50, 'x')),
               DaxoException);
  EXPECT_FALSE(store->contains("certificates", "2"));
  EXPECT_EQ(readFile(file("daxo.vbx")), before);
  store->put("certificates", "3", "small");
  auto reopened = Vexa::Store::open(dir.path(), kPassphrase);
  EXPECT_EQ(reopened->entries("certificates").size(), 2u);
}

// With daxo.vbx removed the other files still exist, so create still refuses and does not write
// daxo.vbx back.
TEST_F(VexaStoreTest, CreateNeverOverwrites) {
  EXPECT_TRUE(Vexa::Store::anyFileExists(dir.path()));
  const std::string content = readFile(file("daxo.vbx"));
  EXPECT_THROW(Vexa::Store::create(dir.path(), kPassphrase), DaxoException);
  fs::remove(file("daxo.vbx"));
  EXPECT_THROW(Vexa::Store::create(dir.path(), kPassphrase), DaxoException);
  EXPECT_FALSE(fs::exists(file("daxo.vbx")));
  TempDirectory empty;
  EXPECT_FALSE(Vexa::Store::anyFileExists(empty.path()));
}

// Every prefix of a valid encoding, and the encoding with one trailing byte, must be rejected.
TEST(VexaTables, EncodingRoundTripsAndRejectsEveryDamage) {
  std::map<std::string, Vexa::Table> tables{{"a", {{"k1", "v1"}, {"k2", ""}}}, {"b", {{"", "x"}}}};
  const std::string encoded = Vexa::encodeTables(tables);
  EXPECT_EQ(Vexa::decodeTables(encoded), tables);
  for (std::size_t length = 0; length < encoded.size(); ++length) {
    EXPECT_THROW(Vexa::decodeTables(encoded.substr(0, length)), DaxoException) << length;
  }
  EXPECT_THROW(Vexa::decodeTables(encoded + '\0'), DaxoException);
  // Empty tables are not written.
  EXPECT_EQ(Vexa::encodeTables({{"empty", {}}}), std::string(4, '\0'));
  // A key twice, a table twice, an empty table.
  const std::string twiceKey("\0\0\0\1\0\0\0\1t\0\0\0\2\0\0\0\1k\0\0\0\0\0\0\0\1k\0\0\0\0", 31);
  EXPECT_THROW(Vexa::decodeTables(twiceKey), DaxoException);
  const std::string emptyTable("\0\0\0\1\0\0\0\1t\0\0\0\0", 13);
  EXPECT_THROW(Vexa::decodeTables(emptyTable), DaxoException);
}

// A forked child opens the lock file itself and tries a non-blocking exclusive flock; its exit
// status reports whether it got the lock, and _exit skips the parent's exit handlers in the child.
TEST(VexaStoreLock, ExcludesOtherProcessesUntilReleased) {
  TempDirectory dir;
  const std::string lockFile = dir.path(Vexa::StoreLock::kFileName);
  auto otherProcessCanLock = [&]() {
    pid_t child = ::fork();
    if (child == 0) {
      int fd = ::open(lockFile.c_str(), O_RDWR);
      ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  {
    // The lock is held only for this block; once it is destroyed the child must be able to lock.
    Vexa::StoreLock lock(dir.path());
    struct stat info;
    ASSERT_EQ(::stat(lockFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(otherProcessCanLock());
  }
  EXPECT_TRUE(otherProcessCanLock());
}

}  // namespace
