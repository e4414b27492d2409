/*
 * Encodes and parses the index at the head of a store content file. The layout is a header, a
 * table of buckets, a hash, fixed-size entries grouped by bucket, and then the records.
 * parseContentIndex checks the header and bucket table against the file's size. parseBucket later
 * decodes one bucket's entries on demand and checks their order and bounds. entriesStart and
 * recordsStart derive offsets from an index as parsed, and every damage found is thrown as
 * DamagedStoreException.
 */
#include "VexaContentIndex.h"

#include <algorithm>
#include <cstring>

#include "DaxoExceptions.h"
#include "VexaCrypto.h"

namespace Vexa {

namespace {

using Daxo::EXCEPTIONS::DamagedStoreException;

constexpr char kMagic[] = "VEXASTR1";
constexpr std::size_t kMagicSize = 8;
constexpr std::size_t kStoreIdSize = 16;
// Each bucket is its 4-byte first-entry position followed by a hash of kIndexHashSize bytes.
constexpr std::size_t kBucketSize = 4 + kIndexHashSize;
// Entries a bucket is laid out for.
constexpr std::size_t kEntriesPerBucket = 32;

// Reads front to back; every read is checked against the end of the bytes.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes, std::size_t offset = 0) : _bytes(bytes), _offset(offset) {}
  // need throws before the read, so truncated bytes become DamagedStoreException rather than a
  // read past the view's end.
  uint64_t number(int size) {
    need(static_cast<std::size_t>(size));
    uint64_t value = readBigEndian(_bytes, _offset, size);
    _offset += static_cast<std::size_t>(size);
    return value;
  }
  // A 4-byte length prefix comes first, then that many bytes; a length beyond what remains throws
  // before any string is built.
  std::string text() {
    std::size_t length = static_cast<std::size_t>(number(4));
    need(length);
    std::string value(_bytes.substr(_offset, length));
    _offset += length;
    return value;
  }
  template <std::size_t N>
  void copy(std::array<unsigned char, N>& out) {
    need(N);
    std::memcpy(out.data(), _bytes.data() + _offset, N);
    _offset += N;
  }
  std::string bytes(std::size_t size) {
    need(size);
    std::string value(_bytes.substr(_offset, size));
    _offset += size;
    return value;
  }
  std::size_t offset() const { return _offset; }
  std::size_t remaining() const { return _bytes.size() - _offset; }

 private:
  void need(std::size_t count) const {
    if (remaining() < count) throw DamagedStoreException("Store index is truncated");
  }
  std::string_view _bytes;
  std::size_t _offset;
};

// A bucket's entries run up to the next bucket's first entry, and the last bucket's entries run up
// to entryCount. With firsts 0, 3, 3 and entryCount 5, bucket 1 is empty and bucket 2 holds
// entries 3 and 4.
uint32_t bucketEnd(const ContentIndex& index, uint32_t bucket) {
  return bucket + 1 < index.buckets.size() ? index.buckets[bucket + 1].first : index.entryCount;
}

}  // namespace

// Smallest record the index accepts: a nonce, eight bytes and a tag.
const std::size_t kMinRecordSize = kNonceSize + 8 + kTagSize;

// Writes the most significant byte first; the value 0x0102 with bytes 4 gives 00 00 01 02.
void appendBigEndian(std::string& out, uint64_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Does no bounds check; parse callers reach it only through Cursor::need.
uint64_t readBigEndian(std::string_view in, std::size_t offset, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<unsigned char>(in[offset + i]);
  return value;
}

// Finds the fewest bits, capped at kMaxBucketBits, for which entries >> bits is at most 32. For
// 100 entries: 100 and 50 exceed 32, 25 does not, so 2 bits and four buckets.
uint32_t bucketBitsFor(std::size_t entries) {
  uint32_t bits = 0;
  while (bits < kMaxBucketBits && (entries >> bits) > kEntriesPerBucket) ++bits;
  return bits;
}

// Takes the top bucketBits of the id's first four bytes. The zero case is handled apart because
// shifting a 32-bit value by 32 is undefined. With 2 bits and id[0] 0xC0, the result is 3.
uint32_t bucketOf(const LookupId& id, uint32_t bucketBits) {
  const uint32_t top = (uint32_t{id[0]} << 24) | (uint32_t{id[1]} << 16) | (uint32_t{id[2]} << 8) | id[3];
  return bucketBits == 0 ? 0 : top >> (32 - bucketBits);
}

// Sums the fixed header fields, the bucket table, the hash, and a 4-byte length plus the name for
// each table. This must follow the encoded field order exactly.
std::size_t entriesStart(const ContentIndex& index) {
  std::size_t size = kMagicSize + 4 + kStoreIdSize + 8 + 4 + 4 + 4 + 8 +
                     (std::size_t{1} << index.bucketBits) * kBucketSize + kIndexHashSize;
  for (const std::string& table : index.tables) size += 4 + table.size();
  return size;
}

std::size_t recordsStart(const ContentIndex& index) {
  return entriesStart(index) + std::size_t{index.entryCount} * kIndexEntrySize;
}

std::string encodeContentIndex(const ContentIndex& index) {
  std::string out;
  out.reserve(entriesStart(index));
  out.append(kMagic, kMagicSize);
  appendBigEndian(out, index.format, 4);
  out += index.storeId;
  appendBigEndian(out, index.generation, 8);
  appendBigEndian(out, index.tables.size(), 4);
  for (const std::string& table : index.tables) {
    appendBigEndian(out, table.size(), 4);
    out += table;
  }
  appendBigEndian(out, index.bucketBits, 4);
  appendBigEndian(out, index.entryCount, 4);
  appendBigEndian(out, index.recordsSize, 8);
  for (const IndexBucket& bucket : index.buckets) {
    appendBigEndian(out, bucket.first, 4);
    out.append(reinterpret_cast<const char*>(bucket.hash.data()), bucket.hash.size());
  }
  return out;
}

void encodeIndexEntry(std::string& out, const IndexEntry& entry) {
  appendBigEndian(out, entry.table, 4);
  out.append(reinterpret_cast<const char*>(entry.id.data()), entry.id.size());
  appendBigEndian(out, entry.offset, 4);
  appendBigEndian(out, entry.length, 4);
}

ContentIndex parseContentIndex(std::string_view bytes) {
  if (bytes.size() < kMagicSize + 4 || bytes.substr(0, kMagicSize) != std::string_view(kMagic, kMagicSize))
    throw DamagedStoreException("Not a store content file");
  Cursor in(bytes, kMagicSize);
  ContentIndex index;
  index.format = static_cast<uint32_t>(in.number(4));
  if (index.format != kIndexedFormat && index.format != kCurrentFormat)
    throw DamagedStoreException("Unknown store format");
  index.storeId = in.bytes(kStoreIdSize);
  index.generation = in.number(8);

  const uint64_t tableCount = in.number(4);
  // Each table needs at least 4 bytes, so a larger count cannot fit; it is refused before reserve
  // allocates for it.
  if (tableCount > in.remaining() / 4) throw DamagedStoreException("Store index is truncated");
  index.tables.reserve(tableCount);
  for (uint64_t i = 0; i < tableCount; ++i) index.tables.push_back(in.text());
  // Sorting a copy finds repeated names while index.tables keeps the order that entries refer to
  // by number.
  std::vector<std::string> names = index.tables;
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end())
    throw DamagedStoreException("Store index repeats a table");

  index.bucketBits = static_cast<uint32_t>(in.number(4));
  if (index.bucketBits > kMaxBucketBits) throw DamagedStoreException("Store index has too many buckets");
  index.entryCount = static_cast<uint32_t>(in.number(4));
  index.recordsSize = in.number(8);
  const std::size_t bucketCount = std::size_t{1} << index.bucketBits;
  // Checked before resize, so a damaged bucket count cannot cause a large allocation.
  if (bucketCount > in.remaining() / kBucketSize) throw DamagedStoreException("Store index is truncated");
  index.buckets.resize(bucketCount);
  uint32_t previous = 0;
  for (IndexBucket& bucket : index.buckets) {
    bucket.first = static_cast<uint32_t>(in.number(4));
    in.copy(bucket.hash);
    // Firsts must be non-decreasing and within entryCount, and the first must be 0. This keeps
    // bucketEnd at or above each bucket's first.
    if (bucket.first < previous || bucket.first > index.entryCount)
      throw DamagedStoreException("Store index buckets are out of order");
    previous = bucket.first;
  }
  if (index.buckets[0].first != 0) throw DamagedStoreException("Store index buckets are out of order");
  // Covers the bytes from the start of the file through the bucket table.
  index.authenticatedSize = in.offset();

  // The MAC, the entries and the records fill the rest of the file exactly.
  const uint64_t rest = uint64_t{kIndexHashSize} + uint64_t{index.entryCount} * kIndexEntrySize;
  // Comparing remaining with rest first keeps the subtraction from wrapping. With 2 entries,
  // remaining must equal kIndexHashSize + 2 * kIndexEntrySize + recordsSize.
  if (in.remaining() < rest || in.remaining() - rest != index.recordsSize)
    throw DamagedStoreException("Store content does not match its index");
  // Refuses an index whose average record is smaller than the smallest record allowed.
  if (index.entryCount > 0 && index.recordsSize / index.entryCount < kMinRecordSize)
    throw DamagedStoreException("Store content does not match its index");
  return index;
}

std::string_view bucketBytes(std::string_view bytes, const ContentIndex& index, uint32_t bucket) {
  const std::size_t first = index.buckets.at(bucket).first;
  return bytes.substr(entriesStart(index) + first * kIndexEntrySize,
                      (bucketEnd(index, bucket) - first) * kIndexEntrySize);
}

// Checks each entry: its table exists, its id falls in this bucket and is strictly greater than
// the one before, and its record starts at or after recordsStart and fits in bytes. The offset is
// tested against bytes.size() before the subtraction, so it cannot wrap.
std::vector<IndexEntry> parseBucket(std::string_view bytes, const ContentIndex& index, uint32_t bucket) {
  const uint32_t first = index.buckets.at(bucket).first;
  const uint32_t end = bucketEnd(index, bucket);
  const std::size_t records = recordsStart(index);
  Cursor in(bytes, entriesStart(index) + std::size_t{first} * kIndexEntrySize);
  std::vector<IndexEntry> entries(end - first);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    IndexEntry& entry = entries[i];
    entry.table = static_cast<uint32_t>(in.number(4));
    in.copy(entry.id);
    entry.offset = static_cast<uint32_t>(in.number(4));
    entry.length = static_cast<uint32_t>(in.number(4));
    if (entry.table >= index.tables.size()) throw DamagedStoreException("Store index names no such table");
    if (bucketOf(entry.id, index.bucketBits) != bucket || (i > 0 && !(entries[i - 1].id < entry.id)))
      throw DamagedStoreException("Store index is not in order of lookup id");
    if (entry.offset < records || entry.offset > bytes.size() || entry.length < kMinRecordSize ||
        entry.length > bytes.size() - entry.offset)
      throw DamagedStoreException("Store index points outside its records");
  }
  return entries;
}

}  // namespace Vexa
