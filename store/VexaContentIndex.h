#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The clear part of a store content file of formats 2 and 3: an authenticated header and an index of the
// sealed records that follow it, so that a reader finds and decrypts one record without touching
// the others. Only the table names, the number of entries and the record sizes are in the clear;
// every key and value is inside its record.
//
//   magic "VEXASTR1", format (4 bytes, 2 or 3), store id (16), generation (8)
//   table count (4), then each table name: length (4) and bytes
//   bucket bits (4), entry count (4), size of all records (8)
//   each bucket: its first entry (4) and the SHA-256 of its entries (32)
//   HMAC-SHA256 under the store's index key of everything above (format 3: of the descriptor file
//     followed by everything above, which binds the two)
//   the entries: table number (4), lookup id (32), record offset (4), record length (4); in
//     strictly ascending order of lookup id, so that a bucket (the entries whose lookup ids begin
//     with the bucket's number in their first `bucket bits` bits) is a run of them
//   the records, up to the end of the file
//
// Numbers are big-endian. A lookup id is the keyed hash of the table name and the key (see
// VexaStore), so the index is searched without decrypting anything and says nothing of the keys.
// Opening checks the MAC of the header, which is small; a lookup checks the hash of the one bucket
// it searches, so its cost does not grow with the store. This module only encodes and parses:
// keys, hashes and MACs are the store's.
namespace Vexa {

constexpr std::size_t kLookupIdSize = 32;
constexpr std::size_t kIndexHashSize = 32;
// Formats of the content file: 1 the whole table set sealed as one, 2 indexed under the keys of
// the descriptor's format 1 (both still read, no longer written), 3 indexed under the current keys.
constexpr uint32_t kWholeFormat = 1;
constexpr uint32_t kIndexedFormat = 2;
constexpr uint32_t kCurrentFormat = 3;
constexpr uint32_t kMaxBucketBits = 16;

using LookupId = std::array<unsigned char, kLookupIdSize>;

struct IndexEntry {
  uint32_t table = 0;  // a position in ContentIndex::tables
  LookupId id{};
  uint32_t offset = 0;  // of the record in the file
  uint32_t length = 0;
};

struct IndexBucket {
  uint32_t first = 0;  // its first entry
  std::array<unsigned char, kIndexHashSize> hash{};
};

struct ContentIndex {
  uint32_t format = kCurrentFormat;
  std::string storeId;
  uint64_t generation = 0;
  std::vector<std::string> tables;
  uint32_t bucketBits = 0;
  uint32_t entryCount = 0;
  uint64_t recordsSize = 0;
  std::vector<IndexBucket> buckets;  // 2^bucketBits of them
  // The bytes the MAC covers (from the start of the file); the MAC follows them, then the entries.
  std::size_t authenticatedSize = 0;
};

// The smallest record: two empty length prefixes, sealed (nonce, ciphertext and tag).
extern const std::size_t kMinRecordSize;
constexpr std::size_t kIndexEntrySize = 4 + kLookupIdSize + 4 + 4;

// Big-endian numbers of `bytes` bytes, as every store file writes them. readBigEndian expects the
// bytes to be there.
void appendBigEndian(std::string& out, uint64_t value, int bytes);
uint64_t readBigEndian(std::string_view in, std::size_t offset, int bytes);

// How many bucket bits an index of `entries` entries gets: enough for some 32 entries a bucket.
uint32_t bucketBitsFor(std::size_t entries);
// The bucket of a lookup id.
uint32_t bucketOf(const LookupId& id, uint32_t bucketBits);

// Where the entries begin, and where the records begin, in a file with this index.
std::size_t entriesStart(const ContentIndex& index);
std::size_t recordsStart(const ContentIndex& index);

// The header of `index` without its MAC (authenticatedSize is not used). The caller has laid out
// the buckets and the record sizes; the entries follow the MAC, each encoded by encodeIndexEntry.
std::string encodeContentIndex(const ContentIndex& index);
void encodeIndexEntry(std::string& out, const IndexEntry& entry);

// Parses the header of a whole content file of format 2 or 3. Throws DamagedStoreException unless
// it is well-formed: known magic and format, every length within the file, table names distinct, at
// most kMaxBucketBits bucket bits, buckets in order within the entries, and the file exactly as
// long as its header, entries and records. Checks no MAC or hash and decrypts nothing.
ContentIndex parseContentIndex(std::string_view bytes);

// The encoded entries of one bucket, for its hash.
std::string_view bucketBytes(std::string_view bytes, const ContentIndex& index, uint32_t bucket);
// The entries of one bucket. Throws DamagedStoreException unless each names a table of the index,
// belongs to the bucket, follows the one before it in lookup id order and points at a record of
// at least kMinRecordSize within the records of the file.
std::vector<IndexEntry> parseBucket(std::string_view bytes, const ContentIndex& index, uint32_t bucket);

}  // namespace Vexa
