/*
 * Exercises Vexa::Store, an encrypted key-value store kept in four files in one directory: the
 * content daxo.vbx, the previous generation daxo.vbx.bak, and two copies of the descriptor. The
 * fixture creates a fresh store before each test. Helpers turn the DaxoException of an open or a
 * read into its message, so cases can tell success, damage and other failures apart by text or by
 * exception type. recordRanges parses the content index to find each sealed record, so byte flips
 * and swaps can target records precisely. Further groups cover files of earlier formats and their
 * upgrade, commits failing at each file call, batched updates, and StoreLock.
 */
#include "Store.h"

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
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "FailingFileSystem.h"
#include "Format.h"
#include "ScopedEnvironment.h"
#include "StoreExceptions.h"
#include "TestFiles.h"
#include "UpgradeReader.h"

using RIDAVIZ::Testing::readFile;
using RIDAVIZ::Testing::writeFile;

namespace {

namespace fs = std::filesystem;
using Daxo::EXCEPTIONS::DaxoException;
using RIDAVIZ::Testing::TempDirectory;

// Every fixture store is created and opened with this passphrase; tests that need a wrong one
// append a character or pass an empty string.
const std::string kPassphrase = "MTAwMA==passphrase-constant-of-32-chars";

// The message of the DaxoException that opening throws, or "" when the store opens.
std::string openFailure(const std::string& directory, const std::string& passphrase = kPassphrase) {
  try {
    Vexa::Store::open(directory, passphrase);
    return "";
  } catch (const DaxoException& e) {
    // An empty message is replaced because the empty string already means the store opened;
    // without this, a failure with no message would read as success.
    return e.getMessage().empty() ? "(empty message)" : e.getMessage();
  }
}

// The files the engine reads on open; daxo.vbx.bak is only written (and copied by the backup).
const char* const kReadFiles[] = {"daxo.vbx", "daxo.vbx.bak.FCD", "daxo.vbx.FCD"};

// Turns each pair of hex digits into one byte, so "0aff" gives bytes 10 and 255. A trailing odd
// digit is dropped by the loop bound, and a pair that is not hex makes std::stoi throw.
std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Opens the store and decrypts everything in it: every table, and every key of `keys` one by one.
void readEverything(const std::string& directory, const std::string& passphrase,
                    const std::vector<std::pair<std::string, std::string>>& keys) {
  auto store = Vexa::Store::open(directory, passphrase);
  // Both lookups run for each pair: get decrypts one record found through its bucket, and entries
  // decrypts the whole table, so damage on either path throws here.
  for (const auto& [table, key] : keys) {
    store->get(table, key);
    store->entries(table);
  }
}

// The message of the DaxoException that readEverything throws, or "" when all of it reads.
std::string readFailure(const std::string& directory,
                        const std::vector<std::pair<std::string, std::string>>& keys) {
  try {
    readEverything(directory, kPassphrase, keys);
    return "";
  } catch (const DaxoException& e) {
    return e.getMessage().empty() ? "(empty message)" : e.getMessage();
  }
}

// The byte range of each record of a content file, by position in the index.
std::vector<std::pair<std::size_t, std::size_t>> recordRanges(const std::string& content) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  // Ranges come bucket by bucket in index order, so position 0 is the first entry of the first
  // bucket. Tests compare these positions across generations of the same keys.
  const Vexa::ContentIndex index = Vexa::parseContentIndex(content);
  for (uint32_t bucket = 0; bucket < index.buckets.size(); ++bucket) {
    for (const Vexa::IndexEntry& entry : Vexa::parseBucket(content, index, bucket))
      ranges.emplace_back(entry.offset, entry.length);
  }
  return ranges;
}

class StoreTest : public ::testing::Test {
 protected:
  // Each test starts from a freshly created store at generation 0 with no entries.
  void SetUp() override { Vexa::Store::create(dir.path(), kPassphrase); }
  std::string file(const char* name) const { return dir.path(name); }

  TempDirectory dir;
};

TEST_F(StoreTest, NewStoreHasFourPrivateFilesAndNoEntries) {
  // kStoreFileNames holds the four files. Each must be a regular file readable and writable by its
  // owner only; masking st_mode with 0777 drops the file-type bits.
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

TEST_F(StoreTest, EveryTableRoundTripsThroughTheFiles) {
  // The binary string holds a NUL, a 0xff byte, a newline, '=' and ',', so keys and values cannot
  // be stored with delimiters. The 70000-byte value is larger than a 16-bit length can hold.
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
    // Each put is its own commit, so five puts raise the generation from 0 to 5.
    EXPECT_EQ(store->generation(), std::size(entries));
  }
  auto reopened = Vexa::Store::open(dir.path(), kPassphrase);
  // Reading back through a new Store shows the values came from the files, not from the first
  // object's memory.
  for (const auto& e : entries) {
    ASSERT_TRUE(reopened->get(e.table, e.key)) << e.table << " " << e.key;
    EXPECT_EQ(*reopened->get(e.table, e.key), e.value);
  }
  EXPECT_EQ(reopened->entries("lockbox").size(), 2u);
  EXPECT_EQ(reopened->entries("certificates").size(), 2u);
  // erase reports whether the key was there: true the first time, false once it is gone.
  EXPECT_TRUE(reopened->erase("another", "k"));
  EXPECT_FALSE(reopened->erase("another", "k"));
  EXPECT_TRUE(reopened->entries("another").empty());
}

TEST_F(StoreTest, AStoreOfManyBucketsFindsEveryKeyAndNoOther) {
  // 500 keys in each of two tables give 1000 entries, which the engine spreads over 32 buckets of
  // the index.
  Vexa::Changes changes;
  Vexa::Table lockbox, certificates;
  for (int i = 0; i < 500; ++i) {
    const std::string key = "TOVI_SEC_ADDRESS_10.0." + std::to_string(i) + ".1_PORT_443_USER";
    lockbox[key] = "user" + std::to_string(i);
    changes.put("lockbox", key, lockbox[key]);
    // The same key in another table is another entry.
    certificates[key] = std::string(300, static_cast<char>('a' + i % 26));
    changes.put("certificates", key, certificates[key]);
  }
  Vexa::Store::open(dir.path(), kPassphrase)->commit(changes);
  EXPECT_EQ(Vexa::parseContentIndex(readFile(file("daxo.vbx"))).buckets.size(), 32u);
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  for (const auto& [key, value] : lockbox) {
    EXPECT_EQ(store->get("lockbox", key), value);
    EXPECT_EQ(store->get("certificates", key), certificates[key]);
    // A key that is absent, or present only in another table, must not be found by the bucket
    // search.
    EXPECT_FALSE(store->contains("lockbox", key + "x"));
    EXPECT_FALSE(store->get("other", key));
  }
  EXPECT_EQ(store->entries("lockbox"), lockbox);
  EXPECT_EQ(store->entries("certificates"), certificates);
  EXPECT_TRUE(store->entries("other").empty());
}

TEST_F(StoreTest, BatchCommitsOnceAndClearsTables) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  // The chained Changes form one commit, so three puts raise the generation by one.
  store->commit(
      Vexa::Changes().put("certificates", "a", "1").put("certificates", "b", "2").put("lockbox", "x", "y"));
  EXPECT_EQ(store->generation(), 1u);
  // The clear applies before the put in the same Changes, so certificates ends with only c, and
  // erasing x empties lockbox.
  store->commit(Vexa::Changes().clear("certificates").put("certificates", "c", "3").erase("lockbox", "x"));
  auto reopened = Vexa::Store::open(dir.path(), kPassphrase);
  EXPECT_EQ(reopened->generation(), 2u);
  EXPECT_EQ(reopened->entries("certificates"), (Vexa::Table{{"c", "3"}}));
  EXPECT_TRUE(reopened->entries("lockbox").empty());
}

TEST_F(StoreTest, ContentIsNotReadableInTheFiles) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  store->put("lockbox", "user-key", "PlainUserName");
  store->put("lockbox", "password-key", "PlainPassword");
  for (const char* name : Vexa::kStoreFileNames) {
    std::string bytes = readFile(file(name));
    // Table names are in the clear; keys and values are not.
    for (const char* secret : {"PlainUserName", "PlainPassword", "user-key", "password-key"}) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << name << " holds " << secret;
    }
  }
}

TEST_F(StoreTest, RecordSizesDoNotTellTheLengthOfAValue) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  // Key and length prefixes fill 64 bytes; values of 1 to 32 bytes give records of one size.
  const std::string key(56, 'k');
  std::set<std::size_t> sizes;
  for (std::size_t length = 1; length <= 32; ++length) {
    store->put("lockbox", key, std::string(length, 'p'));
    // Only the size of daxo.vbx after each put is kept; a single distinct size means the value's
    // length is hidden by padding.
    sizes.insert(readFile(file("daxo.vbx")).size());
  }
  EXPECT_EQ(sizes.size(), 1u);
  EXPECT_EQ(*Vexa::Store::open(dir.path(), kPassphrase)->get("lockbox", key), std::string(32, 'p'));
  // A 33-byte value crosses into the next 32-byte step, so the file grows by exactly 32 bytes.
  store->put("lockbox", key, std::string(33, 'p'));
  EXPECT_EQ(readFile(file("daxo.vbx")).size(), *sizes.begin() + 32);
}

TEST_F(StoreTest, EachWriteUsesFreshNonces) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  store->put("lockbox", "k", "same");
  const std::string first = readFile(file("daxo.vbx"));
  store->put("lockbox", "k", "same");
  const std::string second = readFile(file("daxo.vbx"));
  store->put("lockbox", "other", "same");
  const std::string third = readFile(file("daxo.vbx"));
  ASSERT_EQ(first.size(), second.size());
  // The first 12 bytes of a record are taken as its nonce. The same key and value, at the same
  // offset and length, must still get a different one.
  const auto [offset, length] = recordRanges(first).at(0);
  EXPECT_EQ(recordRanges(second).at(0), std::make_pair(offset, length));
  EXPECT_NE(first.substr(offset, 12), second.substr(offset, 12));
  // Within one file, too, every record has its own nonce.
  const auto ranges = recordRanges(third);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_NE(third.substr(ranges[0].first, 12), third.substr(ranges[1].first, 12));
}

TEST_F(StoreTest, EveryChangedByteIsFoundOnOpenOrOnTheReadThatNeedsIt) {
  const std::vector<std::pair<std::string, std::string>> keys = {{"lockbox", "k"}, {"certificates", "c"}};
  Vexa::Store::open(dir.path(), kPassphrase)
      ->commit(Vexa::Changes().put("lockbox", "k", "value").put("certificates", "c", "der"));
  for (const char* name : kReadFiles) {
    const std::string good = readFile(file(name));
    // The descriptors and the header of daxo.vbx are checked on open; an index entry when a read
    // searches its bucket; a record when it is decrypted.
    std::size_t entries = good.size();
    std::size_t records = good.size();
    // For daxo.vbx the index marks two boundaries. For the descriptors both stay at the file size,
    // so every byte of a descriptor must fail the open.
    if (name == std::string("daxo.vbx")) {
      const Vexa::ContentIndex index = Vexa::parseContentIndex(good);
      entries = Vexa::entriesStart(index);
      records = Vexa::recordsStart(index);
    }
    // The lowest bit of each byte is flipped in turn. A flip before the entries fails the open; a
    // flip in the entries passes the open but fails the read with the index message; a flip from
    // the records onwards fails with the record message.
    for (std::size_t i = 0; i < good.size(); ++i) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ 0x01);
      writeFile(file(name), bad);
      if (i < entries) {
        EXPECT_NE(openFailure(dir.path()), "") << name << " byte " << i;
        continue;
      }
      EXPECT_EQ(openFailure(dir.path()), "") << name << " byte " << i;
      EXPECT_EQ(readFailure(dir.path(), keys), i < records ? "Store index failed authentication: daxo.vbx"
                                                           : "A store record failed authentication: daxo.vbx")
          << name << " byte " << i;
    }
    // The good bytes go back before the next file and a full read must then succeed, so damage
    // never carries over from one file to the next.
    writeFile(file(name), good);
    ASSERT_EQ(readFailure(dir.path(), keys), "");
  }
}

TEST_F(StoreTest, EveryTruncationOfEveryReadFileFailsToOpen) {
  Vexa::Store::open(dir.path(), kPassphrase)->put("lockbox", "k", "value");
  for (const char* name : kReadFiles) {
    const std::string good = readFile(file(name));
    // Every proper prefix, the empty file included, must fail to open, and so must the file with
    // one byte appended; no length but the exact one is accepted.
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

TEST_F(StoreTest, WrongPassphraseIsToldApart) {
  // A longer passphrase and an empty one both get the message that also covers a damaged
  // descriptor, and the right passphrase still opens afterwards.
  EXPECT_EQ(openFailure(dir.path(), kPassphrase + "x"),
            "The passphrase does not open the store, or its descriptor is damaged");
  EXPECT_EQ(openFailure(dir.path(), ""),
            "The passphrase does not open the store, or its descriptor is damaged");
  EXPECT_EQ(openFailure(dir.path()), "");
}

TEST_F(StoreTest, MissingOrOddFilesFailToOpen) {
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
    // A symbolic link is refused even when it points to a readable device; /dev/zero would give
    // zeros without end if it were read.
    fs::create_symlink("/dev/zero", file(name));
    EXPECT_NE(openFailure(dir.path()), "") << name << " a link";
    fs::remove(file(name));
    writeFile(file(name), good);
  }
  EXPECT_EQ(openFailure(dir.path()), "");
}

TEST_F(StoreTest, FilesOfAnotherStoreDoNotMix) {
  TempDirectory other;
  // The copied daxo.vbx is well formed and was written under the same passphrase, yet it is
  // refused with its own message; putting the original bytes back opens the store again.
  Vexa::Store::create(other.path(), kPassphrase);
  Vexa::Store::open(other.path(), kPassphrase)->put("lockbox", "k", "theirs");
  Vexa::Store::open(dir.path(), kPassphrase)->put("lockbox", "k", "ours");
  const std::string good = readFile(file("daxo.vbx"));
  fs::copy_file(other.path("daxo.vbx"), file("daxo.vbx"), fs::copy_options::overwrite_existing);
  EXPECT_EQ(openFailure(dir.path()), "Content of another store: daxo.vbx");
  writeFile(file("daxo.vbx"), good);
  EXPECT_EQ(*Vexa::Store::open(dir.path(), kPassphrase)->get("lockbox", "k"), "ours");
}

TEST_F(StoreTest, ThePreviousGenerationIsWrittenFirstButNeverRead) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  store->put("lockbox", "k", "1");
  const std::string generation1 = readFile(file("daxo.vbx"));
  store->put("lockbox", "k", "2");
  EXPECT_EQ(readFile(file("daxo.vbx.bak")), generation1);
  // Whatever it holds, the store opens and reads from the current generation.
  for (const std::string& previous : {std::string("damaged"), std::string(), generation1}) {
    writeFile(file("daxo.vbx.bak"), previous);
    EXPECT_EQ(*Vexa::Store::open(dir.path(), kPassphrase)->get("lockbox", "k"), "2");
  }
  // It must still be there, as a regular file: the storage manager backs up all four.
  fs::remove(file("daxo.vbx.bak"));
  EXPECT_NE(openFailure(dir.path()), "");
  // Any content lets the store open again, and the next commit replaces it.
  writeFile(file("daxo.vbx.bak"), "damaged");
  // The next commit puts the generation it replaces there again.
  const std::string generation2 = readFile(file("daxo.vbx"));
  Vexa::Store::open(dir.path(), kPassphrase)->put("lockbox", "k", "3");
  EXPECT_EQ(readFile(file("daxo.vbx.bak")), generation2);
}

TEST_F(StoreTest, ARecordMovedToAnotherEntryOrGenerationFailsAuthentication) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  // Records of equal size, so that one fits in the place of another.
  store->commit(
      Vexa::Changes().put("lockbox", "a", "first").put("lockbox", "b", "other").put("lockbox", "c", "third"));
  const std::string older = readFile(file("daxo.vbx"));
  store->put("lockbox", "c", "later");
  const std::string current = readFile(file("daxo.vbx"));
  const auto ranges = recordRanges(current);
  ASSERT_EQ(ranges.size(), 3u);
  // The three values have the same length and the index layout is the same in both generations, so
  // a record from either generation fits any slot.
  ASSERT_EQ(recordRanges(older), ranges);
  ASSERT_EQ(ranges[0].second, ranges[1].second);
  // Writes the given content, opens a fresh store on it and returns how many of a, b and c throw
  // DamagedStoreException on get. entries must throw in every case, because at least one record is
  // damaged.
  auto damaged = [&](const std::string& content) {
    writeFile(file("daxo.vbx"), content);
    auto reopened = Vexa::Store::open(dir.path(), kPassphrase);
    int failures = 0;
    for (const char* key : {"a", "b", "c"}) {
      // Only DamagedStoreException is counted; any other exception leaves the lambda and fails the
      // test.
      try {
        reopened->get("lockbox", key);
      } catch (const Daxo::EXCEPTIONS::DamagedStoreException&) {
        ++failures;
      }
    }
    EXPECT_THROW(reopened->entries("lockbox"), Daxo::EXCEPTIONS::DamagedStoreException);
    return failures;
  };
  // Two records swapped between their entries: neither reads.
  std::string swapped = current;
  swapped.replace(ranges[0].first, ranges[0].second, current.substr(ranges[1].first, ranges[1].second));
  swapped.replace(ranges[1].first, ranges[1].second, current.substr(ranges[0].first, ranges[0].second));
  // Both swapped records fail while c still reads, so the count is 2. Replacing in place at equal
  // lengths keeps every offset, so only the record bytes move and the index stays as it was.
  EXPECT_EQ(damaged(swapped), 2);
  // A record of the same entry, unchanged, from the generation before: it does not read either.
  std::string replayed = current;
  replayed.replace(ranges[0].first, ranges[0].second, older.substr(ranges[0].first, ranges[0].second));
  // Only a's record is replayed, so exactly one key fails.
  EXPECT_EQ(damaged(replayed), 1);
  // Nor does the whole older file under the current index.
  std::string rolledBack = current.substr(0, ranges[0].first) + older.substr(ranges[0].first);
  // The header and index stay current while every byte from the first record onwards is the older
  // file's, so all three keys fail.
  EXPECT_EQ(damaged(rolledBack), 3);
  writeFile(file("daxo.vbx"), current);
  EXPECT_EQ(Vexa::Store::open(dir.path(), kPassphrase)->entries("lockbox"),
            (Vexa::Table{{"a", "first"}, {"b", "other"}, {"c", "later"}}));
}

TEST_F(StoreTest, ForEachVisitsATableInKeyOrderWithThePendingChanges) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  Vexa::Changes changes;
  Vexa::Table expected;
  for (int i = 0; i < 200; ++i) {
    // Keys run from k1000 down to k403 in steps of 3 and sort as strings, so k1000 comes before
    // k403 and k997 comes last. Visits must follow that order, not the numeric one.
    const std::string key = "k" + std::to_string(1000 - i * 3);
    changes.put("t", key, std::string(static_cast<std::size_t>(i), 'v'));
    expected[key] = std::string(static_cast<std::size_t>(i), 'v');
  }
  changes.put("other", "k500", "not of t");
  store->commit(changes);
  using Visits = std::vector<std::pair<std::string, std::string>>;
  auto visits = [&store](const std::string& table) {
    Visits seen;
    store->forEach(
        table, [&seen](const std::string& key, const std::string& value) { seen.emplace_back(key, value); });
    return seen;
  };
  EXPECT_EQ(visits("t"), Visits(expected.begin(), expected.end()));
  EXPECT_EQ(store->entries("t"), expected);
  EXPECT_TRUE(visits("none").empty());
  // Inside an update the changes not yet written are seen: new keys among the loaded ones, a
  // changed value, an erased key; after a clear, only what was put since.
  store->update([&] {
    // Inside update these commits stay pending. k0 sorts first; k5 falls after k499 and before
    // k502, because a prefix sorts before its extensions; k997 gets a new value.
    store->commit(Vexa::Changes().put("t", "k0", "first").put("t", "k5", "between").put("t", "k997", "new"));
    store->erase("t", "k1000");
    expected["k0"] = "first";
    expected["k5"] = "between";
    expected["k997"] = "new";
    expected.erase("k1000");
    EXPECT_EQ(visits("t"), Visits(expected.begin(), expected.end()));
    store->commit(Vexa::Changes().clear("t").put("t", "k2", "after"));
    EXPECT_EQ(visits("t"), (Visits{{"k2", "after"}}));
    // The last clear is pending too, so once the update commits the table reads empty, while other
    // tables stay as they were.
    store->commit(Vexa::Changes().clear("t"));
  });
  EXPECT_TRUE(visits("t").empty());
  EXPECT_EQ(visits("other"), (Visits{{"k500", "not of t"}}));
}

TEST_F(StoreTest, ForEachFindsDamageBeforeItsFirstVisit) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  Vexa::Changes changes;
  for (int i = 0; i < 50; ++i) changes.put("t", "k" + std::to_string(i), "v");
  store->commit(changes);
  const std::string good = readFile(file("daxo.vbx"));
  for (const auto& [offset, length] : recordRanges(good)) {
    std::string bad = good;
    // The middle byte of each record is flipped in turn. forEach must throw before its callback
    // runs even once, so no visit ever sees a value from a table that holds damage.
    bad[offset + length / 2] = static_cast<char>(bad[offset + length / 2] ^ 1);
    writeFile(file("daxo.vbx"), bad);
    int visited = 0;
    EXPECT_THROW(Vexa::Store::open(dir.path(), kPassphrase)
                     ->forEach("t", [&](const auto&, const auto&) { ++visited; }),
                 Daxo::EXCEPTIONS::DamagedStoreException)
        << offset;
    EXPECT_EQ(visited, 0) << offset;
  }
}

TEST_F(StoreTest, ADamagedRecordFailsItsReadsAndCommitsButNoOther) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  store->commit(Vexa::Changes().put("lockbox", "user", "admin").put("certificates", "c", "der"));
  std::string content = readFile(file("daxo.vbx"));
  auto reopened = Vexa::Store::open(dir.path(), kPassphrase);
  // Find the certificate's record: the one whose damage fails the certificate table.
  for (const auto& [offset, length] : recordRanges(content)) {
    std::string bad = content;
    bad[offset + length - 1] = static_cast<char>(bad[offset + length - 1] ^ 0x80);
    writeFile(file("daxo.vbx"), bad);
    auto damaged = Vexa::Store::open(dir.path(), kPassphrase);
    bool certificateDamaged = false;
    try {
      damaged->entries("certificates");
    } catch (const Daxo::EXCEPTIONS::DamagedStoreException&) {
      certificateDamaged = true;
    }
    if (!certificateDamaged) continue;
    // The lockbox still reads; the damaged record never gives a value.
    EXPECT_EQ(*damaged->get("lockbox", "user"), "admin");
    // contains still answers from the index alone, while get must decrypt the damaged record and
    // so throws.
    EXPECT_TRUE(damaged->contains("certificates", "c"));
    EXPECT_THROW(damaged->get("certificates", "c"), Daxo::EXCEPTIONS::DamagedStoreException);
    // A commit needs every record, so it fails and writes nothing.
    EXPECT_THROW(damaged->put("lockbox", "user", "other"), Daxo::EXCEPTIONS::DamagedStoreException);
    // The failed commit leaves daxo.vbx byte for byte as the damaged file, and reads of good
    // records still work.
    EXPECT_EQ(readFile(file("daxo.vbx")), bad);
    EXPECT_EQ(*damaged->get("lockbox", "user"), "admin");
    writeFile(file("daxo.vbx"), content);
    // The first record whose damage fails the table ends the test; if no record does, the FAIL
    // below reports it.
    return;
  }
  FAIL() << "no record of the certificate table";
}

TEST_F(StoreTest, DamageFoundByAReadOrCommitIsRepairedOnceAndTheCallRetried) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  store->commit(Vexa::Changes().put("lockbox", "user", "admin").put("certificates", "c", "der"));
  const std::string good = readFile(file("daxo.vbx"));
  // The tag of every record changed.
  std::string damaged = good;
  // With the last byte of every record flipped, every read and every commit finds damage.
  for (const auto& [offset, length] : recordRanges(good))
    damaged[offset + length - 1] = static_cast<char>(damaged[offset + length - 1] ^ 1);
  // The repair puts the good file back, as the storage manager puts its backup back.
  int repairs = 0;
  auto repairing = [&](const std::string& passphrase) {
    // passphrase is copied into the closure because the parameter ends when repairing returns;
    // repairs and good are captured by reference and outlive the calls.
    return [&, passphrase] {
      ++repairs;
      writeFile(file("daxo.vbx"), good);
      return passphrase;
    };
  };
  const std::vector<std::pair<std::string, std::string>> keys = {{"lockbox", "user"}, {"certificates", "c"}};
  const struct {
    const char* what;
    std::function<void(Vexa::Store&)> call;
  } calls[] = {
      {"get",
       [](Vexa::Store& s) {
         EXPECT_EQ(s.get("lockbox", "user"), "admin");
         EXPECT_EQ(s.get("certificates", "c"), "der");
       }},
      {"entries",
       [](Vexa::Store& s) {
         EXPECT_EQ(s.entries("certificates"), (Vexa::Table{{"c", "der"}}));
         EXPECT_EQ(s.entries("lockbox").size(), 1u);
       }},
      {"commit", [](Vexa::Store& s) { s.put("lockbox", "other", "x"); }},
  };
  for (const auto& c : calls) {
    writeFile(file("daxo.vbx"), damaged);
    repairs = 0;
    auto opened = Vexa::Store::open(dir.path(), kPassphrase);
    const uint64_t version = opened->version();
    // The repair callback writes the good file back and returns the passphrase for the store to
    // use. The store calls it once, reloads, and retries the call.
    opened->setRepair(repairing(kPassphrase));
    c.call(*opened);
    EXPECT_EQ(repairs, 1) << c.what;
    // A changed version shows the store reloaded its files after the repair instead of keeping its
    // damaged view.
    EXPECT_NE(opened->version(), version) << c.what;
    // Repaired once: damage found again is an error, never a wrong value.
    writeFile(file("daxo.vbx"), damaged);
    auto again = Vexa::Store::open(dir.path(), kPassphrase);
    again->setRepair([&] {
      ++repairs;
      return kPassphrase;  // repairs nothing
    });
    // This repair leaves the damage in place, so the first call throws after one repair and the
    // second throws with no further repair: each Store object tries a repair only once.
    EXPECT_THROW(c.call(*again), Daxo::EXCEPTIONS::DamagedStoreException) << c.what;
    EXPECT_EQ(repairs, 2) << c.what;
    EXPECT_THROW(c.call(*again), Daxo::EXCEPTIONS::DamagedStoreException) << c.what;
    EXPECT_EQ(repairs, 2) << c.what;
    writeFile(file("daxo.vbx"), good);
  }
  // What the repair throws passes to the read; without a repair, the damage itself does.
  writeFile(file("daxo.vbx"), damaged);
  auto failing = Vexa::Store::open(dir.path(), kPassphrase);
  failing->setRepair([]() -> std::string { throw std::runtime_error("no backup"); });
  // The repair's own runtime_error reaches the caller in place of the damage, while a store with
  // no repair set throws the damage itself.
  EXPECT_THROW(failing->entries("certificates"), std::runtime_error);
  EXPECT_THROW(Vexa::Store::open(dir.path(), kPassphrase)->entries("certificates"),
               Daxo::EXCEPTIONS::DamagedStoreException);
  // A generation another process committed meanwhile is taken without a repair.
  auto stale = Vexa::Store::open(dir.path(), kPassphrase);
  // stale opened on the damaged file. Once another store commits over the good file, its read
  // takes the new generation, and this repair, which would fail the test, is never called.
  stale->setRepair([&]() -> std::string {
    ADD_FAILURE() << "repaired";
    return kPassphrase;
  });
  writeFile(file("daxo.vbx"), good);
  Vexa::Store::open(dir.path(), kPassphrase)->put("certificates", "c", "new");
  EXPECT_EQ(stale->entries("certificates"), (Vexa::Table{{"c", "new"}}));
}

TEST(StoreFormats, AStoreOfTheWholeContentFormatOpensAndTheNextCommitIndexesIt) {
  // Made by the engine before content was indexed (passphrase "format-one passphrase"): two
  // commits, the second leaving generation 2; saved credentials and one trusted certificate.
  TempDirectory dir;
  // The files are copied from a first-format fixture directory under RIDAVIZ_TEST_DATA_DIR.
  for (const char* name : Vexa::kStoreFileNames)
    fs::copy_file(std::string(RIDAVIZ_TEST_DATA_DIR) + "/store-format-1/" + name, dir.path(name));
  const std::string passphrase = "format-one passphrase";
  const Vexa::Table lockbox{{"TOVI_SEC_ADDRESS_10.0.0.5_PORT_443_PASSWORD", "s3cret"},
                            {"TOVI_SEC_ADDRESS_10.0.0.5_PORT_443_USER", "admin"},
                            {"TOVI_SEC_FILE_DEFAULT_ADDRESS", "10.0.0.5"}};
  const Vexa::Table certificates{{"0000000000000001", std::string("\x01\x01", 2) + "DER bytes"}};
  {
    auto store = Vexa::Store::open(dir.path(), passphrase);
    // Reading the fixture needs no commit: generation 2 and its tables come straight from the
    // format-1 files.
    EXPECT_EQ(store->generation(), 2u);
    EXPECT_EQ(store->entries("lockbox"), lockbox);
    EXPECT_EQ(store->entries("certificates"), certificates);
    EXPECT_EQ(*store->get("lockbox", "TOVI_SEC_ADDRESS_10.0.0.5_PORT_443_USER"), "admin");
    EXPECT_FALSE(store->contains("lockbox", "TOVI_SEC_FILE_DEFAULT_PORT"));
    // The content's format field, the four big-endian bytes from offset 8, still says 1 after
    // reading, so opening does not rewrite the file.
    EXPECT_EQ(Vexa::readBigEndian(readFile(dir.path("daxo.vbx")), 8, 4), 1u);
    // Damage in it is still damage on open.
    std::string content = readFile(dir.path("daxo.vbx"));
    content.back() = static_cast<char>(content.back() ^ 1);
    writeFile(dir.path("daxo.vbx"), content);
    // In this format a flip in the last byte is found on open, not only on a read; the flip is
    // undone before the commit.
    EXPECT_THROW(Vexa::Store::open(dir.path(), passphrase), Daxo::EXCEPTIONS::DamagedStoreException);
    content.back() = static_cast<char>(content.back() ^ 1);
    writeFile(dir.path("daxo.vbx"), content);
    store->put("lockbox", "TOVI_SEC_FILE_DEFAULT_PORT", "8443");
  }
  const std::string indexed = readFile(dir.path("daxo.vbx"));
  // The commit rewrites the content, indexed and in the current format: four old entries plus the
  // new port make 5. daxo.vbx.bak keeps the format-1 generation.
  EXPECT_EQ(Vexa::parseContentIndex(indexed).entryCount, 5u);
  EXPECT_EQ(Vexa::parseContentIndex(indexed).format, Vexa::kCurrentFormat);
  EXPECT_EQ(Vexa::readBigEndian(readFile(dir.path("daxo.vbx.bak")), 8, 4), 1u);
  auto store = Vexa::Store::open(dir.path(), passphrase);
  // The reopened store reads the upgraded content as generation 3 with every earlier value.
  EXPECT_EQ(store->generation(), 3u);
  Vexa::Table expected = lockbox;
  expected["TOVI_SEC_FILE_DEFAULT_PORT"] = "8443";
  EXPECT_EQ(store->entries("lockbox"), expected);
  EXPECT_EQ(store->entries("certificates"), certificates);
  EXPECT_EQ(*store->get("lockbox", "TOVI_SEC_ADDRESS_10.0.0.5_PORT_443_PASSWORD"), "s3cret");
  // A wrong passphrase is damage for the upgraded store as well.
  EXPECT_THROW(Vexa::Store::open(dir.path(), passphrase + "x"), Daxo::EXCEPTIONS::DamagedStoreException);
}

// Whether opening the store in `directory` and reading `keys` (and their tables) finds damage:
// true for DamagedStoreException, false when everything reads; any other failure fails the test.
bool damageFound(const std::string& directory, const std::string& passphrase,
                 const std::vector<std::pair<std::string, std::string>>& keys) {
  try {
    readEverything(directory, passphrase, keys);
    return false;
  } catch (const Daxo::EXCEPTIONS::DamagedStoreException&) {
    // Damage is the only failure that counts as found. Another DaxoException fails the test and
    // returns false, so the caller's own EXPECT reports as well.
    return true;
  } catch (const DaxoException& e) {
    ADD_FAILURE() << "not damage: " << e.getMessage();
    return false;
  }
}

// Every byte of every file a store reads, flipped in turn, is found as damage.
void expectEveryFlippedByteIsDamage(const std::string& directory, const std::string& passphrase,
                                    const std::vector<std::pair<std::string, std::string>>& keys) {
  for (const char* name : kReadFiles) {
    const std::string path = directory + "/" + name;
    const std::string good = readFile(path);
    // Only the lowest bit of each byte is flipped. After each file its good bytes go back, and at
    // the end the whole store must read without damage.
    for (std::size_t i = 0; i < good.size(); ++i) {
      for (unsigned char bit : {0x01}) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ bit);
        writeFile(path, bad);
        EXPECT_TRUE(damageFound(directory, passphrase, keys)) << name << " byte " << i << " bit " << int{bit};
      }
    }
    writeFile(path, good);
  }
  EXPECT_FALSE(damageFound(directory, passphrase, keys));
}

// The format field of a store file: the big-endian value of the four bytes at offset 8.
uint64_t formatOf(const std::string& file) { return Vexa::readBigEndian(readFile(file), 8, 4); }

TEST(StoreFormats, AStoreOfTheFirstIndexedFormatOpensAndTheNextCommitMakesItCurrent) {
  // Made by the engine before its keys came from libsodium (passphrase "format-two passphrase"):
  // saved credentials, then a default port, leaving generation 2; two certificates, one trusted.
  TempDirectory dir;
  for (const char* name : Vexa::kStoreFileNames)
    fs::copy_file(std::string(RIDAVIZ_TEST_DATA_DIR) + "/store-format-2/" + name, dir.path(name));
  const std::string passphrase = "format-two passphrase";
  const Vexa::Table lockbox{{"TOVI_SEC_ADDRESS_10.0.0.5_PORT_443_PASSWORD", "s3cret"},
                            {"TOVI_SEC_ADDRESS_10.0.0.5_PORT_443_USER", "admin"},
                            {"TOVI_SEC_FILE_DEFAULT_ADDRESS", "10.0.0.5"},
                            {"TOVI_SEC_FILE_DEFAULT_PORT", "443"}};
  const std::vector<std::pair<std::string, std::string>> keys = {{"lockbox", "TOVI_SEC_FILE_DEFAULT_PORT"},
                                                                 {"certificates", "0000000000000002"}};
  // Before anything is read, the fixture's content must be of format 2 and its descriptor of
  // format 1.
  ASSERT_EQ(formatOf(dir.path("daxo.vbx")), 2u);
  ASSERT_EQ(formatOf(dir.path("daxo.vbx.FCD")), 1u);
  Vexa::Table certificates;
  {
    auto store = Vexa::Store::open(dir.path(), passphrase);
    EXPECT_EQ(store->generation(), 2u);
    EXPECT_EQ(store->entries("lockbox"), lockbox);
    EXPECT_EQ(*store->get("lockbox", "TOVI_SEC_ADDRESS_10.0.0.5_PORT_443_USER"), "admin");
    certificates = store->entries("certificates");
  }
  ASSERT_EQ(certificates.size(), 2u);
  EXPECT_EQ(certificates["0000000000000001"].substr(0, 3), std::string("\x01\x01\x30", 3));
  EXPECT_EQ(certificates["0000000000000002"].substr(0, 3), std::string("\x01\x00\x30", 3));
  // Under earlier formats too, a wrong passphrase is damage, and so is every flipped bit in each
  // of the three read files.
  EXPECT_TRUE(damageFound(dir.path(), passphrase + "x", keys));
  expectEveryFlippedByteIsDamage(dir.path(), passphrase, keys);

  // The next commit writes the current format under the current keys; the descriptor stays.
  const std::string descriptor = readFile(dir.path("daxo.vbx.FCD"));
  const std::string older = readFile(dir.path("daxo.vbx"));
  Vexa::Store::open(dir.path(), passphrase)->put("lockbox", "TOVI_SEC_FILE_DEFAULT_PORT", "8443");
  EXPECT_EQ(formatOf(dir.path("daxo.vbx")), Vexa::kCurrentFormat);
  // The upgrade commit rewrites only the content: the descriptor keeps its bytes and format, and
  // daxo.vbx.bak holds the format-2 content it replaced.
  EXPECT_EQ(readFile(dir.path("daxo.vbx.FCD")), descriptor);
  EXPECT_EQ(readFile(dir.path("daxo.vbx.bak")), older);
  {
    auto store = Vexa::Store::open(dir.path(), passphrase);
    EXPECT_EQ(store->generation(), 3u);
    Vexa::Table expected = lockbox;
    expected["TOVI_SEC_FILE_DEFAULT_PORT"] = "8443";
    EXPECT_EQ(store->entries("lockbox"), expected);
    EXPECT_EQ(store->entries("certificates"), certificates);
  }
  EXPECT_TRUE(damageFound(dir.path(), passphrase + "x", keys));
  expectEveryFlippedByteIsDamage(dir.path(), passphrase, keys);
}

TEST(StoreFormats, TheUpgradeReaderHandsOverEachEarlierFormatAsCurrentContent) {
  const struct {
    const char* fixture;
    const char* passphrase;
    // The entry count each fixture's content holds once it is upgraded.
    uint32_t entries;
  } stores[] = {
      {"store-format-1", "format-one passphrase", 4},
      {"store-format-2", "format-two passphrase", 6},
  };
  for (const auto& c : stores) {
    SCOPED_TRACE(c.fixture);
    const std::string directory = std::string(RIDAVIZ_TEST_DATA_DIR) + "/" + c.fixture + "/";
    const std::string descriptor = readFile(directory + "daxo.vbx.FCD");
    const std::string content = readFile(directory + "daxo.vbx");
    const Vexa::Descriptor parsed = Vexa::parseDescriptor(descriptor, "daxo.vbx.FCD");
    // The keys come from the passphrase and the descriptor's salt. upgradeContent also takes the
    // passphrase and the raw descriptor, and checkedIndex authenticates its result with the index
    // key.
    const Vexa::StoreKeys keys = Vexa::deriveKeys(c.passphrase, parsed.salt);
    const std::string upgraded = Vexa::upgradeContent(content, c.passphrase, descriptor, keys);
    const Vexa::ContentIndex index =
        Vexa::checkedIndex(upgraded, parsed.storeId, Vexa::HmacSha256(keys.index), descriptor, "daxo.vbx");
    EXPECT_EQ(index.format, Vexa::kCurrentFormat);
    // The upgraded index keeps generation 2 and the fixture's entry count.
    EXPECT_EQ(index.generation, 2u);
    EXPECT_EQ(index.entryCount, c.entries);
    EXPECT_THROW(Vexa::upgradeContent(content, std::string(c.passphrase) + "x", descriptor, keys),
                 Daxo::EXCEPTIONS::DamagedStoreException);
    // Content of the current format is not the upgrade reader's.
    EXPECT_THROW(Vexa::upgradeContent(upgraded, c.passphrase, descriptor, keys),
                 Daxo::EXCEPTIONS::DamagedStoreException);
  }
}

TEST_F(StoreTest, ANewStoreIsOfTheCurrentFormats) {
  EXPECT_EQ(formatOf(file("daxo.vbx.FCD")), 2u);
  EXPECT_EQ(formatOf(file("daxo.vbx")), Vexa::kCurrentFormat);
  // Content of an earlier format does not go with a descriptor of the current one.
  std::string content = readFile(file("daxo.vbx"));
  // Byte 11 is the low byte of the format field; setting it to the indexed format pairs earlier
  // content with a current descriptor.
  content[11] = static_cast<char>(Vexa::kIndexedFormat);
  writeFile(file("daxo.vbx"), content);
  EXPECT_EQ(openFailure(dir.path()),
            "Content of an earlier format under a descriptor of the current one: daxo.vbx");
}

TEST_F(StoreTest, AStoreOfANewerFormatIsRefusedAsNoDamageAndLeftAsItIs) {
  Vexa::Store::open(dir.path(), kPassphrase)->put("lockbox", "k", "value");
  auto withFormat = [&](const char* name, uint32_t format) {
    std::string bytes = readFile(file(name));
    // Writes the format as four big-endian bytes at offset 8; with three zero bytes and one char,
    // only values below 256 can be written.
    bytes.replace(8, 4, std::string("\0\0\0", 3) + static_cast<char>(format));
    writeFile(file(name), bytes);
  };
  auto outcome = [&]() -> std::string {
    try {
      Vexa::Store::open(dir.path(), kPassphrase);
      return "opens";
    } catch (const Daxo::EXCEPTIONS::NewerStoreFormatException& e) {
      return "newer: " + e.getMessage();
    } catch (const Daxo::EXCEPTIONS::DamagedStoreException&) {
      return "damage";
    }
  };
  std::map<std::string, std::string> good;
  for (const char* name : Vexa::kStoreFileNames) good[name] = readFile(file(name));
  auto restore = [&] {
    for (const auto& [name, bytes] : good) writeFile(file(name.c_str()), bytes);
  };
  // Content formats 4 and 19 are refused as newer, while 20 counts as damage. A descriptor is
  // newer only when both copies say 3; either copy alone, or both at 19, is damage. The messages
  // name this build's highest formats: 3 for content and 2 for descriptors.
  const struct {
    std::vector<const char*> files;
    uint32_t format;
    std::string expected;
  } cases[] = {
      {{"daxo.vbx"}, 4, "newer: daxo.vbx is of store format 4, newer than this build reads (3)"},
      {{"daxo.vbx"}, 19, "newer: daxo.vbx is of store format 19, newer than this build reads (3)"},
      {{"daxo.vbx"}, 20, "damage"},
      {{"daxo.vbx.FCD", "daxo.vbx.bak.FCD"},
       3,
       "newer: daxo.vbx.FCD is of store format 3, newer than this build reads (2)"},
      // A newer build writes both copies of the descriptor alike.
      {{"daxo.vbx.FCD"}, 3, "damage"},
      {{"daxo.vbx.bak.FCD"}, 3, "damage"},
      {{"daxo.vbx.FCD", "daxo.vbx.bak.FCD"}, 19, "damage"},
  };
  for (const auto& c : cases) {
    // Only the listed files get the new format; the others keep the good bytes the previous
    // restore put back.
    for (const char* name : c.files) withFormat(name, c.format);
    std::map<std::string, std::string> before;
    for (const char* name : Vexa::kStoreFileNames) before[name] = readFile(file(name));
    EXPECT_EQ(outcome(), c.expected) << c.files[0] << " " << c.format;
    // A refusal, whether as a newer format or as damage, must not change any of the four files.
    for (const char* name : Vexa::kStoreFileNames) EXPECT_EQ(readFile(file(name)), before[name]) << name;
    restore();
  }
  EXPECT_EQ(outcome(), "opens");
}

TEST_F(StoreTest, FailedCommitChangesNothing) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  store->put("lockbox", "k", "old");
  // The rename over daxo.vbx.bak cannot replace a non-empty directory.
  const std::string previous = readFile(file("daxo.vbx.bak"));
  fs::remove(file("daxo.vbx.bak"));
  fs::create_directories(file("daxo.vbx.bak") + "/x");
  EXPECT_THROW(store->put("lockbox", "k", "new"), DaxoException);
  EXPECT_EQ(*store->get("lockbox", "k"), "old");
  // The value stays old and the generation stays 1, in memory and on disk.
  EXPECT_EQ(store->generation(), 1u);
  fs::remove_all(file("daxo.vbx.bak"));
  writeFile(file("daxo.vbx.bak"), previous);
  EXPECT_EQ(*Vexa::Store::open(dir.path(), kPassphrase)->get("lockbox", "k"), "old");
  // No temporary file stays behind: the store files and the lock the commit took.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5);
}

// Every file call of a put fails in turn, once and from then on: the put either succeeds (the new
// value opens) or throws with daxo.vbx as it was (the old value opens), daxo.vbx.bak either as it
// was or a copy of the current generation, no temporary file left and no hang.
TEST_F(StoreTest, APutFailingAtAnyFileCallKeepsTheOldOrTheNewValue) {
  using RIDAVIZ::Testing::FailingFileSystem;
  using Call = FailingFileSystem::Call;
  // The file calls swept for a put. Each fails with EIO, either once at its nth use or at every
  // use from the nth on.
  const Call calls[] = {Call::Open,   Call::Openat, Call::Mkostemp, Call::Close,     Call::Read,
                        Call::Write,  Call::Fsync,  Call::Fstat,    Call::Stat,      Call::Lstat,
                        Call::Flock,  Call::Fchmod, Call::Rename,   Call::Renameat2, Call::Link,
                        Call::Linkat, Call::Unlink, Call::Getrandom};
  bool anyFailed = false;
  for (const Call call : calls) {
    for (const bool once : {true, false}) {
      for (unsigned nth = 1;; ++nth) {
        SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(call)
                                        << (once ? " fails once at " : " fails from ") << nth);
        // The store is rebuilt for every case, so one case's failure cannot affect the next.
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        Vexa::Store::create(dir.path(), kPassphrase);
        auto store = Vexa::Store::open(dir.path(), kPassphrase);
        store->put("lockbox", "k", "old");
        store->put("lockbox", "k", "old");  // daxo.vbx.bak now holds a generation of its own
        const std::string content = readFile(file("daxo.vbx"));
        const std::string previous = readFile(file("daxo.vbx.bak"));
        bool failed = false;
        unsigned made = 0;
        {
          FailingFileSystem files;
          if (once) {
            files.fail(call, EIO, nth);
          } else {
            files.failFrom(call, EIO, nth);
          }
          // A put that hangs (a retry that never ends) ends the test run here, by SIGALRM.
          ::alarm(60);
          try {
            store->put("lockbox", "k", "new");
          } catch (...) {
            failed = true;
          }
          ::alarm(0);
          made = files.calls(call);
        }
        anyFailed = anyFailed || failed;
        // Whether or not the put failed, the store must still open afterwards.
        const auto reopened = Vexa::Store::open(dir.path(), kPassphrase);
        if (failed) {
          EXPECT_EQ(readFile(file("daxo.vbx")), content);
          EXPECT_EQ(*reopened->get("lockbox", "k"), "old");
          const std::string backup = readFile(file("daxo.vbx.bak"));
          // Depending on where the put failed, the backup may be as it was or may already hold the
          // current generation.
          EXPECT_TRUE(backup == previous || backup == content);
        } else {
          EXPECT_EQ(*reopened->get("lockbox", "k"), "new");
        }
        // Four store files and the lock file, so no temporary file survives a failure.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5);
        if (made < nth) break;  // the put made fewer such calls: no later one to fail
      }
    }
  }
  EXPECT_TRUE(anyFailed);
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

TEST_F(StoreTest, OnlyAuthenticationAndFormatFailuresAreDamage) {
  Vexa::Store::open(dir.path(), kPassphrase)->put("lockbox", "k", "value");
  for (const char* name : kReadFiles) {
    const std::string good = readFile(file(name));
    // A changed byte at offset 20, a cut and an empty file are damage. A directory, a FIFO, a link
    // and a file truncated to one byte above kMaxFileSize are failures of other kinds.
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
           fs::create_symlink(dir.path("daxo.vbx"), file(name));
         },
         false},
        {"larger than the reader accepts",
         [&] { ASSERT_EQ(::truncate(file(name).c_str(), Vexa::Store::kMaxFileSize + 1), 0); }, false},
    };
    for (const Case& c : cases) {
      c.make();
      EXPECT_EQ(openFailsAsDamage(dir.path()), std::optional<bool>(c.damage)) << name << ": " << c.what;
      // remove_all also clears the directory case before the good bytes go back.
      fs::remove_all(file(name));
      writeFile(file(name), good);
    }
  }
  EXPECT_EQ(openFailsAsDamage(dir.path()), std::nullopt);
}

TEST_F(StoreTest, CommitsOfTwoOpenStoresKeepBothChanges) {
  auto first = Vexa::Store::open(dir.path(), kPassphrase);
  auto second = Vexa::Store::open(dir.path(), kPassphrase);
  first->put("lockbox", "a", "1");
  second->put("lockbox", "b", "2");
  // The second commit read the first one back before it applied its own change.
  EXPECT_EQ(*second->get("lockbox", "a"), "1");
  // Each update reads list and appends to it in one commit, so the two read-modify-writes give xy.
  // Four commits in all make generation 4.
  first->update([&] { first->put("lockbox", "list", first->get("lockbox", "list").value_or("") + "x"); });
  second->update([&] { second->put("lockbox", "list", second->get("lockbox", "list").value_or("") + "y"); });
  auto reopened = Vexa::Store::open(dir.path(), kPassphrase);
  EXPECT_EQ(reopened->entries("lockbox"), (Vexa::Table{{"a", "1"}, {"b", "2"}, {"list", "xy"}}));
  EXPECT_EQ(reopened->generation(), 4u);
}

TEST_F(StoreTest, AnUpdateIsOneCommit) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  // gone exists before the update, so the erase inside the update has something to remove.
  store->put("lockbox", "gone", "x");
  store->update([&] {
    store->put("lockbox", "a", "1");
    store->put("certificates", "c", "2");
    store->erase("lockbox", "gone");
    // Nested updates join the outer one, and reads see the changes so far.
    store->update([&] { store->put("lockbox", "b", *store->get("lockbox", "a")); });
  });
  EXPECT_EQ(store->generation(), 2u);
  // commits counts this Store's own commits: the put, and the whole update with its nested one.
  EXPECT_EQ(store->commits(), 2u);
  auto reopened = Vexa::Store::open(dir.path(), kPassphrase);
  EXPECT_EQ(reopened->entries("lockbox"), (Vexa::Table{{"a", "1"}, {"b", "1"}}));
  EXPECT_EQ(reopened->entries("certificates"), (Vexa::Table{{"c", "2"}}));
  // An update that changes nothing writes nothing.
  const std::string before = readFile(file("daxo.vbx"));
  store->update([&] { store->get("lockbox", "a"); });
  EXPECT_EQ(readFile(file("daxo.vbx")), before);
  EXPECT_EQ(store->commits(), 2u);
}

TEST_F(StoreTest, AFailingActivityKeepsWhatItDidBeforeTheFailure) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  // The put before the throw is still committed, and the activity's exception reaches the caller
  // as a runtime_error.
  EXPECT_THROW(store->update([&] {
    store->put("lockbox", "before", "1");
    throw std::runtime_error("the activity fails");
  }),
               std::runtime_error);
  EXPECT_EQ(*Vexa::Store::open(dir.path(), kPassphrase)->get("lockbox", "before"), "1");
}

TEST_F(StoreTest, ACommitBeyondTheReaderLimitIsRefused) {
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  // One small record exists first, so the refused commit has a previous state to keep.
  store->put("certificates", "1", "small");
  const std::string before = readFile(file("daxo.vbx"));
  // The value alone fits; with the record's framing and the file's header it does not.
  EXPECT_THROW(store->put("certificates", "2", std::string(Vexa::Store::kMaxFileSize - 50, 'x')),
               DaxoException);
  // The refused value is not kept in memory either and the file stays unchanged, while a later put
  // still commits.
  EXPECT_FALSE(store->contains("certificates", "2"));
  EXPECT_EQ(readFile(file("daxo.vbx")), before);
  store->put("certificates", "3", "small");
  auto reopened = Vexa::Store::open(dir.path(), kPassphrase);
  EXPECT_EQ(reopened->entries("certificates").size(), 2u);
}

TEST_F(StoreTest, CreateNeverOverwrites) {
  // anyFileExists is true while a store file is present and false for an empty directory.
  EXPECT_TRUE(Vexa::Store::anyFileExists(dir.path()));
  const std::string content = readFile(file("daxo.vbx"));
  // create refuses while any store file exists, even with daxo.vbx removed, and it does not bring
  // that file back.
  EXPECT_THROW(Vexa::Store::create(dir.path(), kPassphrase), DaxoException);
  fs::remove(file("daxo.vbx"));
  EXPECT_THROW(Vexa::Store::create(dir.path(), kPassphrase), DaxoException);
  EXPECT_FALSE(fs::exists(file("daxo.vbx")));
  TempDirectory empty;
  EXPECT_FALSE(Vexa::Store::anyFileExists(empty.path()));
}

TEST(StoreTables, TheTableSetOfTheFirstFormatDecodesAndEveryDamageIsRefused) {
  const std::map<std::string, Vexa::Table> tables{{"a", {{"k1", "v1"}, {"k2", ""}}}, {"b", {{"", "x"}}}};
  const std::string encoded = fromHex(
      "00000002"                                                        // two tables
      "000000016100000002000000026b31000000027631000000026b3200000000"  // "a": k1=v1, k2=""
      "000000016200000001000000000000000178");                          // "b": ""=x
  EXPECT_EQ(Vexa::decodeTables(encoded), tables);
  // Every proper prefix, and the input with one trailing byte added, is refused, so only exact
  // input decodes; a table count of zero decodes to no tables.
  for (std::size_t length = 0; length < encoded.size(); ++length) {
    EXPECT_THROW(Vexa::decodeTables(encoded.substr(0, length)), DaxoException) << length;
  }
  EXPECT_THROW(Vexa::decodeTables(encoded + '\0'), DaxoException);
  EXPECT_TRUE(Vexa::decodeTables(std::string(4, '\0')).empty());
  // A key twice, a table twice, an empty table.
  const std::string twiceKey("\0\0\0\1\0\0\0\1t\0\0\0\2\0\0\0\1k\0\0\0\0\0\0\0\1k\0\0\0\0", 31);
  EXPECT_THROW(Vexa::decodeTables(twiceKey), DaxoException);
  const std::string emptyTable("\0\0\0\1\0\0\0\1t\0\0\0\0", 13);
  EXPECT_THROW(Vexa::decodeTables(emptyTable), DaxoException);
}

TEST(StoreLock, ExcludesOtherProcessesUntilReleased) {
  TempDirectory dir;
  const std::string lockFile = dir.path(Vexa::StoreLock::kFileName);
  // A child process opens the lock file on its own and tries a non-blocking exclusive flock; exit
  // status 0 means it got the lock.
  auto otherProcessCanLock = [&]() {
    pid_t child = ::fork();
    if (child == 0) {
      int fd = ::open(lockFile.c_str(), O_RDWR);
      ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Any abnormal end of the child, or a nonzero exit, counts as not locked.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  {
    // The lock lasts for this object's scope; the check after the scope shows that ending it
    // releases the lock.
    Vexa::StoreLock lock(dir.path());
    struct stat info;
    ASSERT_EQ(::stat(lockFile.c_str(), &info), 0);
    // The lock file is created readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(otherProcessCanLock());
  }
  EXPECT_TRUE(otherProcessCanLock());
}

TEST(StoreLock, RetriesOnlyWhileTheLockFileIsReplacedAndNeverForEver) {
  using RIDAVIZ::Testing::FailingFileSystem;
  using Call = FailingFileSystem::Call;
  TempDirectory dir;
  // When stat fails once with ENOENT, the lock tries again and succeeds, which takes two flock
  // calls. Other errors, and a name that stays gone, end in DaxoException instead of an endless
  // retry.
  const struct {
    const char* name;
    Call call;
    int error;
    unsigned times;  // failing calls from the first; 0 for every call
    bool taken;
  } cases[] = {
      {"the locked file's status fails", Call::Fstat, EIO, 0, false},
      {"the name's status fails", Call::Stat, EACCES, 1, false},
      {"the name was gone once", Call::Stat, ENOENT, 1, true},
      {"the name is gone for ever", Call::Stat, ENOENT, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own FailingFileSystem and a fresh lock attempt in the same directory.
    FailingFileSystem files;
    if (c.times == 0) {
      files.failFrom(c.call, c.error);
    } else {
      files.fail(c.call, c.error, 1, c.times);
    }
    if (c.taken) {
      Vexa::StoreLock lock(dir.path());
      EXPECT_EQ(files.calls(Call::Flock), 2u);
    } else {
      EXPECT_THROW(Vexa::StoreLock lock(dir.path()), DaxoException);
    }
  }
}

}  // namespace
