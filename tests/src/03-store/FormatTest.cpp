#include "Format.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "StoreExceptions.h"

namespace {

using Daxo::EXCEPTIONS::DamagedStoreException;

Vexa::LookupId idStartingWith(unsigned char first, unsigned char second) {
  Vexa::LookupId id{};
  id[0] = first;
  id[1] = second;
  id[31] = 0x5a;
  return id;
}

// A well-formed file of two tables and `ids` (ascending) in 2^bits buckets; the MAC, the hashes and
// the records are filler, which the parser does not check.
struct File {
  Vexa::ContentIndex index;
  std::vector<Vexa::IndexEntry> entries;
  std::string bytes;
};

File makeFile(const std::vector<Vexa::LookupId>& ids, uint32_t bits) {
  File file;
  Vexa::ContentIndex& index = file.index;
  index.storeId = std::string(16, 's');
  index.generation = 7;
  index.tables = {"lockbox", "certificates"};
  index.bucketBits = bits;
  index.entryCount = static_cast<uint32_t>(ids.size());
  index.buckets.resize(std::size_t{1} << bits);
  for (std::size_t i = 0; i < ids.size(); ++i) index.recordsSize += Vexa::kMinRecordSize + i;
  std::size_t offset = Vexa::recordsStart(index);
  uint32_t bucket = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Vexa::IndexEntry entry{static_cast<uint32_t>(i % 2), ids[i], static_cast<uint32_t>(offset),
                                 static_cast<uint32_t>(Vexa::kMinRecordSize + i)};
    for (const uint32_t owner = Vexa::bucketOf(entry.id, bits); bucket < owner;)
      index.buckets[++bucket].first = static_cast<uint32_t>(i);
    file.entries.push_back(entry);
    offset += entry.length;
  }
  while (bucket + 1 < index.buckets.size()) index.buckets[++bucket].first = index.entryCount;
  file.bytes = Vexa::encodeContentIndex(index) + std::string(Vexa::kIndexHashSize, 'M');
  for (const Vexa::IndexEntry& entry : file.entries) Vexa::encodeIndexEntry(file.bytes, entry);
  file.bytes.resize(offset, 'r');
  return file;
}

const std::vector<Vexa::LookupId> kIds = {idStartingWith(0x00, 1), idStartingWith(0x10, 2),
                                          idStartingWith(0x41, 3), idStartingWith(0x41, 4),
                                          idStartingWith(0xc0, 5), idStartingWith(0xff, 6)};

std::vector<Vexa::IndexEntry> allEntries(const std::string& bytes, const Vexa::ContentIndex& index) {
  std::vector<Vexa::IndexEntry> entries;
  for (uint32_t bucket = 0; bucket < index.buckets.size(); ++bucket) {
    for (const Vexa::IndexEntry& entry : Vexa::parseBucket(bytes, index, bucket)) entries.push_back(entry);
  }
  return entries;
}

bool sameEntries(const std::vector<Vexa::IndexEntry>& a, const std::vector<Vexa::IndexEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].table != b[i].table || a[i].id != b[i].id || a[i].offset != b[i].offset ||
        a[i].length != b[i].length)
      return false;
  }
  return true;
}

TEST(Format, WellFormedFilesParseBackForEveryBucketCount) {
  for (uint32_t bits : {0u, 1u, 2u, 8u}) {
    const File file = makeFile(kIds, bits);
    const Vexa::ContentIndex parsed = Vexa::parseContentIndex(file.bytes);
    EXPECT_EQ(parsed.storeId, file.index.storeId);
    EXPECT_EQ(parsed.generation, 7u);
    EXPECT_EQ(parsed.tables, file.index.tables);
    EXPECT_EQ(parsed.entryCount, kIds.size());
    EXPECT_EQ(parsed.buckets.size(), std::size_t{1} << bits);
    EXPECT_EQ(Vexa::encodeContentIndex(parsed), file.bytes.substr(0, parsed.authenticatedSize));
    EXPECT_TRUE(sameEntries(allEntries(file.bytes, parsed), file.entries)) << bits;
    // A bucket is the run of entries that share its leading bits.
    for (uint32_t bucket = 0; bucket < parsed.buckets.size(); ++bucket) {
      for (const Vexa::IndexEntry& entry : Vexa::parseBucket(file.bytes, parsed, bucket))
        EXPECT_EQ(Vexa::bucketOf(entry.id, bits), bucket);
    }
  }
  // No entries at all.
  const File empty = makeFile({}, 0);
  EXPECT_TRUE(Vexa::parseBucket(empty.bytes, Vexa::parseContentIndex(empty.bytes), 0).empty());
}

TEST(Format, BucketsGrowWithTheIndex) {
  const struct {
    std::size_t entries;
    uint32_t bits;
  } cases[] = {{0, 0}, {32, 0}, {33, 1}, {65, 1}, {66, 2}, {3000, 7}, {5000, 8}, {std::size_t{1} << 30, 16}};
  for (const auto& c : cases) EXPECT_EQ(Vexa::bucketBitsFor(c.entries), c.bits) << c.entries;
  const Vexa::LookupId id = idStartingWith(0xa5, 0xf0);
  const struct {
    uint32_t bits, bucket;
  } buckets[] = {{0, 0}, {1, 1}, {4, 0xa}, {8, 0xa5}, {12, 0xa5f}, {16, 0xa5f0}};
  for (const auto& b : buckets) EXPECT_EQ(Vexa::bucketOf(id, b.bits), b.bucket) << b.bits;
}

TEST(Format, EveryTruncationAndAnyExtraByteIsDamage) {
  const File file = makeFile(kIds, 2);
  for (std::size_t length = 0; length < file.bytes.size(); ++length)
    EXPECT_THROW(Vexa::parseContentIndex(file.bytes.substr(0, length)), DamagedStoreException) << length;
  EXPECT_THROW(Vexa::parseContentIndex(file.bytes + 'x'), DamagedStoreException);
}

// The header, with one field changed through `change` on a copy of the index, encoded again.
std::string withHeader(const File& file, const std::function<void(Vexa::ContentIndex&)>& change) {
  Vexa::ContentIndex index = file.index;
  change(index);
  const std::size_t oldHeader = Vexa::encodeContentIndex(file.index).size();
  return Vexa::encodeContentIndex(index) + file.bytes.substr(oldHeader);
}

TEST(Format, EveryDamageOfTheHeaderIsFound) {
  const File file = makeFile(kIds, 2);
  auto setByte = [&](std::size_t at, char value) {
    std::string bytes = file.bytes;
    bytes[at] = value;
    return bytes;
  };
  const struct {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"another magic", setByte(0, 'W'), "Not a store content file"},
      {"format 1", setByte(11, 1), "Unknown store format"},
      {"format 0", setByte(11, 0), "Unknown store format"},
      {"format 4", setByte(11, 4), "Unknown store format"},
      {"a table count beyond the file", setByte(36, 0x7f), "Store index is truncated"},
      {"a table twice", withHeader(file, [](Vexa::ContentIndex& i) { i.tables[1] = i.tables[0]; }),
       "Store index repeats a table"},
      {"too many buckets",
       withHeader(file, [](Vexa::ContentIndex& i) { i.bucketBits = Vexa::kMaxBucketBits + 1; }),
       "Store index has too many buckets"},
      {"fewer buckets than written", withHeader(file, [](Vexa::ContentIndex& i) { i.bucketBits = 1; }),
       "Store content does not match its index"},
      {"a first bucket not at the start",
       withHeader(file, [](Vexa::ContentIndex& i) { i.buckets[0].first = 1; }),
       "Store index buckets are out of order"},
      {"buckets out of order",
       withHeader(file, [](Vexa::ContentIndex& i) { i.buckets[2].first = i.buckets[3].first + 1; }),
       "Store index buckets are out of order"},
      {"a bucket past the entries",
       withHeader(file, [](Vexa::ContentIndex& i) { i.buckets[3].first = i.entryCount + 1; }),
       "Store index buckets are out of order"},
      {"an entry more", withHeader(file, [](Vexa::ContentIndex& i) { ++i.entryCount; }),
       "Store content does not match its index"},
      {"an entry less", withHeader(file, [](Vexa::ContentIndex& i) { --i.entryCount; }),
       "Store content does not match its index"},
      {"records larger than the file", withHeader(file, [](Vexa::ContentIndex& i) { ++i.recordsSize; }),
       "Store content does not match its index"},
      {"records smaller than any record",
       withHeader(file,
                  [](Vexa::ContentIndex& i) {
                    i.entryCount = 1000;
                    i.recordsSize = 0;
                  }),
       "Store content does not match its index"},
  };
  for (const auto& c : cases) {
    try {
      Vexa::parseContentIndex(c.bytes);
      ADD_FAILURE() << c.what << " parses";
    } catch (const DamagedStoreException& e) {
      EXPECT_EQ(e.getMessage(), c.message) << c.what;
    }
  }
}

TEST(Format, EveryDamageOfAnEntryIsFoundInItsBucket) {
  const File file = makeFile(kIds, 2);
  const std::size_t entries = Vexa::entriesStart(file.index);
  // Entries 2 and 3 share bucket 1 (ids 0x41...).
  auto withEntry = [&](std::size_t number, const std::function<void(Vexa::IndexEntry&)>& change) {
    Vexa::IndexEntry entry = file.entries[number];
    change(entry);
    std::string encoded;
    Vexa::encodeIndexEntry(encoded, entry);
    std::string bytes = file.bytes;
    bytes.replace(entries + number * Vexa::kIndexEntrySize, Vexa::kIndexEntrySize, encoded);
    return bytes;
  };
  const uint32_t end = static_cast<uint32_t>(file.bytes.size());
  const struct {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"no such table", withEntry(2, [](Vexa::IndexEntry& e) { e.table = 2; }),
       "Store index names no such table"},
      {"an id of another bucket", withEntry(2, [](Vexa::IndexEntry& e) { e.id[0] = 0x81; }),
       "Store index is not in order of lookup id"},
      {"ids out of order", withEntry(2, [](Vexa::IndexEntry& e) { e.id[1] = 9; }),
       "Store index is not in order of lookup id"},
      {"an id twice", withEntry(3, [&](Vexa::IndexEntry& e) { e.id = file.entries[2].id; }),
       "Store index is not in order of lookup id"},
      {"a record inside the index", withEntry(2, [](Vexa::IndexEntry& e) { e.offset = 0; }),
       "Store index points outside its records"},
      {"a record past the end", withEntry(2, [&](Vexa::IndexEntry& e) { e.offset = end + 1; }),
       "Store index points outside its records"},
      {"a record running past the end", withEntry(2, [&](Vexa::IndexEntry& e) { e.length = end; }),
       "Store index points outside its records"},
      {"a record too short", withEntry(2, [](Vexa::IndexEntry& e) { e.length = Vexa::kMinRecordSize - 1; }),
       "Store index points outside its records"},
      {"the largest offset and length",
       withEntry(2,
                 [](Vexa::IndexEntry& e) {
                   e.offset = UINT32_MAX;
                   e.length = UINT32_MAX;
                 }),
       "Store index points outside its records"},
  };
  for (const auto& c : cases) {
    const Vexa::ContentIndex index = Vexa::parseContentIndex(c.bytes);
    // Only the damaged entry's bucket fails; the others still parse.
    EXPECT_NO_THROW(Vexa::parseBucket(c.bytes, index, 0)) << c.what;
    EXPECT_NO_THROW(Vexa::parseBucket(c.bytes, index, 3)) << c.what;
    try {
      Vexa::parseBucket(c.bytes, index, 1);
      ADD_FAILURE() << c.what << " parses";
    } catch (const DamagedStoreException& e) {
      EXPECT_EQ(e.getMessage(), c.message) << c.what;
    }
  }
}

}  // namespace

TEST(Format, RecordsRoundTripAndAnyOtherPaddingIsDamage) {
  const std::string key = "TOVI_SEC_FILE_DEFAULT_ADDRESS", value = "10.0.0.5";
  const std::size_t size = static_cast<std::size_t>(Vexa::paddedRecordSize(key, value));
  ASSERT_EQ(size % Vexa::kRecordPadding, 0u);
  const std::string record = Vexa::encodeRecord(key, value, size);
  EXPECT_EQ(Vexa::decodeRecord(record), std::make_pair(key, value));
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a padding byte set", record.substr(0, size - 1) + "x"},
      {"a padding block more", record + std::string(Vexa::kRecordPadding, '\0')},
      {"a padding byte less", record.substr(0, size - 1)},
      {"the value cut", record.substr(0, 4 + key.size() + 2)},
      {"nothing", ""},
  };
  for (const auto& c : cases) EXPECT_THROW(Vexa::decodeRecord(c.bytes), DamagedStoreException) << c.what;
}

TEST(Format, DescriptorsOfEachFormatParseAndNewerOnesAreNotDamage) {
  const std::string storeId(Vexa::kStoreIdSize, 'i'), salt(Vexa::kSaltSize, 's');
  const std::string current = Vexa::encodeDescriptorBody(storeId, salt) + std::string(32, 'm');
  const Vexa::Descriptor parsed = Vexa::parseDescriptor(current, "d");
  EXPECT_EQ(parsed.format, Vexa::kDescriptorFormat);
  EXPECT_EQ(parsed.storeId, storeId);
  EXPECT_EQ(parsed.salt, salt);
  auto withFormat = [&](char format) {
    std::string bytes = current;
    bytes[11] = format;
    return bytes;
  };
  EXPECT_EQ(Vexa::parseDescriptor(withFormat(1), "d").format, Vexa::kLegacyDescriptorFormat);
  EXPECT_THROW(Vexa::parseDescriptor(withFormat(0), "d"), DamagedStoreException);
  EXPECT_THROW(Vexa::parseDescriptor(withFormat(3), "d"), Daxo::EXCEPTIONS::NewerStoreFormatException);
  EXPECT_THROW(Vexa::parseDescriptor(withFormat(3).substr(0, 20), "d"),
               Daxo::EXCEPTIONS::NewerStoreFormatException);
  EXPECT_THROW(Vexa::parseDescriptor(withFormat(2 + 17), "d"), DamagedStoreException);
  EXPECT_THROW(Vexa::parseDescriptor(current + "x", "d"), DamagedStoreException);
  EXPECT_THROW(Vexa::parseDescriptor("VEXAFCD2" + current.substr(8), "d"), DamagedStoreException);
}
