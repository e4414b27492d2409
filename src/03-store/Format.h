#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ByteOrder.h"
#include "Crypto.h"

// The on-disk layout of a store, described once: every constant, the one reader of its bytes
// (ByteReader), the encoders and parsers of each part, the checks of a content file's index and
// records, and the one writer of content (ContentWriter). Content of the formats before is read
// apart (UpgradeReader.h). Numbers are big-endian; a "text" is a length (4 bytes) and its bytes.
//
// Descriptor (daxo.vbx.FCD and its copy daxo.vbx.bak.FCD), written once when the store is made:
//   magic "VEXAFCD1", format (4), store id (16), salt (32), HMAC-SHA256 under the check key of
//   everything before it.
//   Format 1: keys from HKDF-SHA256 (UpgradeReader.h); its MAC is checked only when content of
//   format 1 or 2 is read, since content of format 3 binds the whole descriptor into its own MAC.
//   Format 2: keys from BLAKE2b (deriveKeys). A store keeps its descriptor for life.
//
// Content (daxo.vbx, and the generation before it in daxo.vbx.bak):
//   Format 1, still read, no longer written: magic "VEXASTR1", format (4), store id (16),
//     generation (8), nonce (12), then the table set (decodeTables) sealed as one with AES-256-GCM
//     under the content key, the header before it as associated data.
//   Formats 2 and 3: an authenticated header and an index of records sealed one by one, so that a
//     reader finds and decrypts one record without touching the others. Only the table names, the
//     number of entries and the record sizes are in the clear; every key and value is inside its
//     record.
//       magic "VEXASTR1", format (4), store id (16), generation (8)
//       table count (4), then each table name as a text
//       bucket bits (4), entry count (4), size of all records (8)
//       each bucket: its first entry (4) and the SHA-256 of its entries (32)
//       HMAC-SHA256 under the index key of everything above (format 3: of the descriptor followed
//         by everything above)
//       the entries: table number (4), lookup id (32), record offset (4), record length (4); in
//         strictly ascending order of lookup id, so that a bucket (the entries whose lookup ids
//         begin with the bucket's number in their first `bucket bits` bits) is a run of them
//       the records, up to the end of the file: nonce (12), then the key and the value as texts,
//         padded with zero bytes to a multiple of kRecordPadding, sealed with AES-256-GCM under the
//         content key with recordAad as associated data
//     Format 2 goes with the keys of descriptor format 1, format 3 with the current keys; the next
//     commit writes format 3 whatever it read.
//   A lookup id is the HMAC-SHA256 under the index key of lookupInput(table, key), so the index is
//   searched without decrypting anything and says nothing of the keys.
//
// A format number above the newest this build reads, by at most kNewerFormatWindow, is a newer
// build's file (NewerStoreFormatException), not damage; further above, a flipped bit is likelier.
namespace Vexa {

constexpr std::size_t kMagicSize = 8;
constexpr char kDescriptorMagic[] = "VEXAFCD1";
constexpr char kContentMagic[] = "VEXASTR1";
constexpr std::size_t kStoreIdSize = 16;
constexpr std::size_t kLookupIdSize = 32;
constexpr std::size_t kIndexHashSize = 32;
constexpr uint32_t kMaxBucketBits = 16;

constexpr uint32_t kLegacyDescriptorFormat = 1;
constexpr uint32_t kDescriptorFormat = 2;
constexpr uint32_t kWholeFormat = 1;
constexpr uint32_t kIndexedFormat = 2;
constexpr uint32_t kCurrentFormat = 3;
constexpr uint64_t kNewerFormatWindow = 16;

constexpr std::size_t kDescriptorBodySize = kMagicSize + 4 + kStoreIdSize + kSaltSize;
constexpr std::size_t kDescriptorSize = kDescriptorBodySize + kDigestSize;
constexpr std::size_t kWholeHeaderSize = kMagicSize + 4 + kStoreIdSize + 8 + kNonceSize;
// Record plaintext is padded to a multiple of this, so that the sizes in the clear tell no exact
// length of a value (a password).
constexpr std::size_t kRecordPadding = 32;
constexpr std::size_t kIndexEntrySize = 4 + kLookupIdSize + 4 + 4;
// The smallest record: two empty texts, sealed (nonce, ciphertext and tag).
constexpr std::size_t kMinRecordSize = kNonceSize + 8 + kTagSize;

using LookupId = std::array<unsigned char, kLookupIdSize>;
using Table = std::map<std::string, std::string>;  // as Store.h declares it

using ByteOrder::appendBigEndian;
void appendText(std::string& out, std::string_view text);
using ByteOrder::readBigEndian;

// Reads store bytes front to back; a read past the end throws DamagedStoreException with
// `truncated` as its message.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes, std::size_t offset = 0,
                      const char* truncated = "Store content is truncated")
      : _bytes(bytes), _offset(offset), _truncated(truncated) {}
  uint64_t number(int size);
  std::string text();
  std::string bytes(std::size_t size);
  template <std::size_t N>
  void copy(std::array<unsigned char, N>& out) {
    need(N);
    std::memcpy(out.data(), _bytes.data() + _offset, N);
    _offset += N;
  }
  std::size_t offset() const { return _offset; }
  std::size_t remaining() const { return _bytes.size() - _offset; }
  bool atEnd() const { return _offset == _bytes.size(); }

 private:
  void need(std::size_t count) const;
  std::string_view _bytes;
  std::size_t _offset;
  const char* _truncated;
};

// Throws NewerStoreFormatException when `format`, of the file `name`, is a newer build's.
void refuseNewerFormat(uint64_t format, uint32_t newest, const std::string& name);

struct Descriptor {
  uint32_t format = kDescriptorFormat;
  std::string storeId;
  std::string salt;
};
// The body of a descriptor of the current format; its MAC follows it.
std::string encodeDescriptorBody(const std::string& storeId, const std::string& salt);
// Throws DamagedStoreException unless the bytes are a descriptor of a known format (MAC unchecked),
// NewerStoreFormatException for a newer one.
Descriptor parseDescriptor(std::string_view bytes, const std::string& name);

// Throws DamagedStoreException unless the MAC that ends a descriptor is right under `check`: the
// passphrase does not open the store, or the descriptor is damaged.
void checkDescriptorMac(std::string_view bytes, const Key& check);

// The format number of content bytes. Throws DamagedStoreException without the content magic,
// NewerStoreFormatException for a newer format; any other number is returned unchecked.
uint64_t contentFormat(std::string_view bytes, const std::string& name);

// The size of the padded plaintext of a record.
uint64_t paddedRecordSize(const std::string& key, const std::string& value);
// The padded plaintext of a record of `size` bytes (paddedRecordSize).
std::string encodeRecord(const std::string& key, const std::string& value, std::size_t size);
// The key and value of a record's plaintext. Throws DamagedStoreException unless it is padded as
// written.
std::pair<std::string, std::string> decodeRecord(std::string_view plaintext);
// What a lookup id is the MAC of: the table and the key, each as a text, so no two pairs give the
// same input.
std::string lookupInput(const std::string& table, const std::string& key);
// What the seal of a record binds besides its own bytes: the store, the generation and the entry.
// A record moved to another entry, another generation or another store fails authentication.
std::string recordAad(const std::string& storeId, uint64_t generation, const LookupId& id);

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
// it is well-formed: known magic and format, every length within the file, table names distinct,
// at most kMaxBucketBits bucket bits, buckets in order within the entries, and the file exactly as
// long as its header, entries and records. Checks no MAC or hash and decrypts nothing.
ContentIndex parseContentIndex(std::string_view bytes);

// The encoded entries of one bucket, for its hash.
std::string_view bucketBytes(std::string_view bytes, const ContentIndex& index, uint32_t bucket);
// The entries of one bucket. Throws DamagedStoreException unless each names a table of the index,
// belongs to the bucket, follows the one before it in lookup id order and points at a record of
// at least kMinRecordSize within the records of the file.
std::vector<IndexEntry> parseBucket(std::string_view bytes, const ContentIndex& index, uint32_t bucket);

// The lookup id of an entry under an index key.
LookupId lookupId(const HmacSha256& indexMac, const std::string& table, const std::string& key);

// The index of content of the current format once it checks out: well-formed (parseContentIndex),
// of the store `storeId`, and its MAC under `indexMac` of the descriptor followed by the header
// right. Throws DamagedStoreException naming the file `name`.
ContentIndex checkedIndex(std::string_view bytes, const std::string& storeId, const HmacSha256& indexMac,
                          std::string_view descriptor, const std::string& name);
// The entries of one bucket once its hash checks out (parseBucket). Throws DamagedStoreException
// naming the file `name`.
std::vector<IndexEntry> checkedBucket(std::string_view bytes, const ContentIndex& index, uint32_t bucket,
                                      const std::string& name);
// The padded plaintext of the record of `entry`. Throws DamagedStoreException naming the file
// `name` when it fails authentication.
std::string openPadded(AesGcm& gcm, std::string_view bytes, const ContentIndex& index,
                       const IndexEntry& entry, const std::string& name);
// The key and value of the record of `entry` (decodeRecord), the same way.
std::pair<std::string, std::string> openRecord(AesGcm& gcm, std::string_view bytes, const ContentIndex& index,
                                               const IndexEntry& entry, const std::string& name);

// Lays out and seals a content file of the current format: the tables that have records, in order
// of name; the entries in order of lookup id, each pointing at its record; the buckets and their
// hashes; the header's MAC of the descriptor followed by the header; then every record, sealed
// under a fresh nonce and bound to its entry, the generation and the store.
class ContentWriter {
 public:
  // Where the bytes go, front to back: `write` appends them; `reserve` gives room for `size` bytes
  // (at most kSinkChunk) at the end, filled by the caller before the next call.
  struct Sink {
    std::function<void(std::string_view bytes)> write;
    std::function<char*(std::size_t size)> reserve;
  };
  static constexpr std::size_t kSinkChunk = std::size_t{1} << 20;
  // The padded plaintext of a record of the content loaded (keep()).
  using Opener = std::function<std::string(const IndexEntry& loaded)>;

  ContentWriter(const StoreKeys& keys, std::string descriptor, std::string storeId, uint64_t generation);

  // A record whose table, key and value outlive the writer.
  void add(const std::string& table, const std::string& key, const std::string& value);
  // A record of the content loaded, under the same keys: sealed again from its padded plaintext.
  void keep(const std::string& table, const IndexEntry& loaded);
  // Lays the file out. Throws DaxoException, before anything is written, when it would be larger
  // than `maxSize`.
  void layOut(std::size_t maxSize);
  // Writes the laid-out file; `open` gives the records kept.
  void write(const Sink& out, const Opener& open);
  // The laid-out file of records added only.
  std::string bytes();

 private:
  struct Record {
    IndexEntry entry;  // of the next generation; the layout sets its table and offset
    const std::string* table = nullptr;
    const std::string* key = nullptr;
    const std::string* value = nullptr;
    IndexEntry loaded{};
  };
  const HmacSha256 _indexMac;
  const StoreKeys _keys;
  const std::string _descriptor;
  const std::string _storeId;
  const uint64_t _generation;
  std::vector<Record> _records;
  std::string _head;  // the header, its MAC and the entries
};

}  // namespace Vexa
