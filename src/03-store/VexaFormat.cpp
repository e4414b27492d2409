/*
 * Encodes and decodes the store's binary layouts: the descriptor, the whole-content header,
 * serialized tables, padded records, and the indexed content file of header, buckets, fixed-size
 * entries and sealed records. ByteReader reads big-endian numbers and length-prefixed text and
 * throws DamagedStoreException when too few bytes remain. The parsers reject counts, sizes and
 * orders that disagree with each other. parseContentIndex checks the header and that the MAC,
 * entries and records fill the rest of the file exactly. parseBucket then decodes one bucket's
 * entries on demand, checking that each belongs there, is in lookup-id order and points inside the
 * records.
 */
#include "VexaFormat.h"

#include <algorithm>
#include <cstring>

#include "DaxoExceptions.h"

namespace Vexa {

namespace {

using Daxo::EXCEPTIONS::DamagedStoreException;
using Daxo::EXCEPTIONS::NewerStoreFormatException;

// A bucket is stored as its 4-byte first-entry number followed by a hash of kIndexHashSize bytes.
constexpr std::size_t kBucketSize = 4 + kIndexHashSize;
// Entries a bucket is laid out for.
constexpr std::size_t kEntriesPerBucket = 32;
constexpr char kIndexTruncated[] = "Store index is truncated";

// A bucket runs from its own first entry up to the next bucket's first, and the last one ends at
// entryCount. Example: firsts 0, 3, 3 with entryCount 5 give the ranges [0,3), [3,3) and [3,5).
uint32_t bucketEnd(const ContentIndex& index, uint32_t bucket) {
  return bucket + 1 < index.buckets.size() ? index.buckets[bucket + 1].first : index.entryCount;
}

}  // namespace

void appendText(std::string& out, std::string_view text) {
  appendBigEndian(out, text.size(), 4);
  out += text;
}

uint64_t ByteReader::number(int size) {
  need(static_cast<std::size_t>(size));
  const uint64_t value = readBigEndian(_bytes, _offset, size);
  _offset += static_cast<std::size_t>(size);
  return value;
}

// The length prefix is read first, then bytes() checks it against what remains, so a declared
// length past the end throws instead of reading beyond the buffer.
std::string ByteReader::text() {
  const std::size_t length = static_cast<std::size_t>(number(4));
  return bytes(length);
}

std::string ByteReader::bytes(std::size_t size) {
  need(size);
  std::string value(_bytes.substr(_offset, size));
  _offset += size;
  return value;
}

void ByteReader::need(std::size_t count) const {
  if (remaining() < count) throw DamagedStoreException(_truncated);
}

// Only formats in (newest, newest + kNewerFormatWindow] count as newer. Anything at or below
// newest, or beyond the window, returns here and is left to the caller's own format checks.
void refuseNewerFormat(uint64_t format, uint32_t newest, const std::string& name) {
  if (format <= newest || format > newest + kNewerFormatWindow) return;
  throw NewerStoreFormatException(name + " is of store format " + std::to_string(format) +
                                  ", newer than this build reads (" + std::to_string(newest) + ")");
}

// The layout is magic, 4-byte format, then storeId and salt appended as given; their sizes are not
// checked here.
std::string encodeDescriptorBody(const std::string& storeId, const std::string& salt) {
  std::string body(kDescriptorMagic, kMagicSize);
  appendBigEndian(body, kDescriptorFormat, 4);
  return body + storeId + salt;
}

// The format is tested for being newer before the exact size check. A newer descriptor of another
// size therefore reports its format rather than damage. Both the current and the legacy format are
// accepted.
Descriptor parseDescriptor(std::string_view bytes, const std::string& name) {
  if (bytes.size() < kMagicSize + 4 ||
      bytes.substr(0, kMagicSize) != std::string_view(kDescriptorMagic, kMagicSize))
    throw DamagedStoreException("Not a store descriptor: " + name);
  ByteReader in(bytes, kMagicSize);
  const uint64_t format = in.number(4);
  refuseNewerFormat(format, kDescriptorFormat, name);
  if (bytes.size() != kDescriptorSize) throw DamagedStoreException("Not a store descriptor: " + name);
  if (format != kDescriptorFormat && format != kLegacyDescriptorFormat)
    throw DamagedStoreException("Unknown store format: " + name);
  Descriptor descriptor;
  descriptor.format = static_cast<uint32_t>(format);
  descriptor.storeId = in.bytes(kStoreIdSize);
  descriptor.salt = in.bytes(kSaltSize);
  return descriptor;
}

// Reads only the magic and the format number, so it can choose a parser before the rest is looked
// at.
uint64_t contentFormat(std::string_view bytes, const std::string& name) {
  if (bytes.size() < kMagicSize + 4 ||
      bytes.substr(0, kMagicSize) != std::string_view(kContentMagic, kMagicSize))
    throw DamagedStoreException("Not a store content file: " + name);
  const uint64_t format = readBigEndian(bytes, kMagicSize, 4);
  refuseNewerFormat(format, kCurrentFormat, name);
  return format;
}

// The length check requires the whole header plus a tag. After magic and format come storeId, the
// 8-byte generation and the nonce.
WholeContentHeader parseWholeContentHeader(std::string_view bytes, const std::string& name) {
  if (bytes.size() < kWholeHeaderSize + kTagSize ||
      bytes.substr(0, kMagicSize) != std::string_view(kContentMagic, kMagicSize))
    throw DamagedStoreException("Not a store content file: " + name);
  ByteReader in(bytes, kMagicSize + 4);
  WholeContentHeader header;
  header.authenticated = bytes.substr(0, kWholeHeaderSize);
  header.storeId = in.bytes(kStoreIdSize);
  header.generation = in.number(8);
  header.nonce = in.bytes(kNonceSize);
  return header;
}

// Empty tables are neither counted nor written, which lets decodeTables treat an empty table as
// damage. Iterating the std::map writes tables and keys in sorted order. Layout: table count, then
// per table its name, entry count and length-prefixed key/value pairs.
std::string encodeTables(const std::map<std::string, Table>& tables) {
  std::string out;
  std::size_t nonEmpty = 0;
  for (const auto& table : tables) nonEmpty += table.second.empty() ? 0 : 1;
  appendBigEndian(out, nonEmpty, 4);
  for (const auto& table : tables) {
    if (table.second.empty()) continue;
    appendText(out, table.first);
    appendBigEndian(out, table.second.size(), 4);
    for (const auto& entry : table.second) {
      appendText(out, entry.first);
      appendText(out, entry.second);
    }
  }
  return out;
}

std::map<std::string, Table> decodeTables(std::string_view bytes) {
  ByteReader reader(bytes);
  std::map<std::string, Table> tables;
  for (uint64_t tableCount = reader.number(4); tableCount > 0; --tableCount) {
    std::string name = reader.text();
    // tables[name] creates an empty table on first sight. Finding it non-empty means the name came
    // before, because a table with zero entries would already have thrown.
    Table& table = tables[name];
    if (!table.empty()) throw DamagedStoreException("Store content repeats a table");
    uint64_t entryCount = reader.number(4);
    if (entryCount == 0) throw DamagedStoreException("Store content holds an empty table");
    for (; entryCount > 0; --entryCount) {
      std::string key = reader.text();
      // The key is read into a local first: reading both inside one call would leave the order of
      // key and value unspecified.
      if (!table.emplace(key, reader.text()).second)
        throw DamagedStoreException("Store content repeats a key");
    }
  }
  if (!reader.atEnd()) throw DamagedStoreException("Store content has trailing bytes");
  return tables;
}

// The 8 bytes cover the two 4-byte length prefixes. Example: a 5-byte key and a 20-byte value give
// 33, rounded up to the next multiple of kRecordPadding.
uint64_t paddedRecordSize(const std::string& key, const std::string& value) {
  const uint64_t size = uint64_t{8} + key.size() + value.size();
  return (size + kRecordPadding - 1) / kRecordPadding * kRecordPadding;
}

std::string encodeRecord(const std::string& key, const std::string& value, std::size_t size) {
  std::string plaintext;
  plaintext.reserve(size);
  appendText(plaintext, key);
  appendText(plaintext, value);
  // The rest up to size is filled with zero bytes, which decodeRecord demands.
  plaintext.resize(size, '\0');
  return plaintext;
}

std::pair<std::string, std::string> decodeRecord(std::string_view plaintext) {
  ByteReader reader(plaintext);
  std::string key = reader.text();
  std::string value = reader.text();
  const std::size_t padding = reader.remaining();
  // The record is accepted only if its total size equals the padded size computed from the decoded
  // key and value, and every byte after them is zero. Otherwise both are wiped before the throw.
  if (plaintext.size() != paddedRecordSize(key, value) ||
      plaintext.find_first_not_of('\0', plaintext.size() - padding) != std::string_view::npos) {
    wipe(key);
    wipe(value);
    throw DamagedStoreException("A store record is not padded as written");
  }
  return {std::move(key), std::move(value)};
}

std::string lookupInput(const std::string& table, const std::string& key) {
  std::string input;
  input.reserve(8 + table.size() + key.size());
  appendText(input, table);
  appendText(input, key);
  return input;
}

// The AAD binds store id, generation and lookup id, so a sealed record authenticates only under
// that same store, generation and id.
std::string recordAad(const std::string& storeId, uint64_t generation, const LookupId& id) {
  std::string aad = storeId;
  appendBigEndian(aad, generation, 8);
  aad.append(reinterpret_cast<const char*>(id.data()), id.size());
  return aad;
}

// Picks the fewest bits such that entries >> bits is at most kEntriesPerBucket, capped at
// kMaxBucketBits. Example: 100 entries gives 100 > 32 and then 50 > 32, stopping at 25, so 2 bits
// and 4 buckets.
uint32_t bucketBitsFor(std::size_t entries) {
  uint32_t bits = 0;
  while (bits < kMaxBucketBits && (entries >> bits) > kEntriesPerBucket) ++bits;
  return bits;
}

uint32_t bucketOf(const LookupId& id, uint32_t bucketBits) {
  const auto top = static_cast<uint32_t>(
      readBigEndian(std::string_view(reinterpret_cast<const char*>(id.data()), 4), 0, 4));
  // The top bucketBits bits of the id's first four bytes choose the bucket. Zero bits is handled
  // apart because shifting a 32-bit value by 32 is undefined. Example: with 2 bits and a first
  // byte of 0xC0, top >> 30 gives 3.
  return bucketBits == 0 ? 0 : top >> (32 - bucketBits);
}

std::size_t entriesStart(const ContentIndex& index) {
  // Sums the header fields in the order encodeContentIndex writes them, plus the MAC that follows
  // the header and each table name with its 4-byte length.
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
  // Writes the header only, without MAC or entries. It emits every bucket in index.buckets, so the
  // caller must have sized them to 1 << bucketBits.
  out.reserve(entriesStart(index));
  out.append(kContentMagic, kMagicSize);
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
  if (bytes.size() < kMagicSize + 4 ||
      bytes.substr(0, kMagicSize) != std::string_view(kContentMagic, kMagicSize))
    throw DamagedStoreException("Not a store content file");
  ByteReader in(bytes, kMagicSize, kIndexTruncated);
  ContentIndex index;
  index.format = static_cast<uint32_t>(in.number(4));
  if (index.format != kIndexedFormat && index.format != kCurrentFormat)
    throw DamagedStoreException("Unknown store format");
  index.storeId = in.bytes(kStoreIdSize);
  index.generation = in.number(8);

  const uint64_t tableCount = in.number(4);
  // Each table name needs at least its 4-byte prefix. Checking against remaining/4 before reserve
  // stops a forged count from causing a huge allocation.
  if (tableCount > in.remaining() / 4) throw DamagedStoreException("Store index is truncated");
  index.tables.reserve(tableCount);
  for (uint64_t i = 0; i < tableCount; ++i) index.tables.push_back(in.text());
  std::vector<std::string> names = index.tables;
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end())
    throw DamagedStoreException("Store index repeats a table");

  index.bucketBits = static_cast<uint32_t>(in.number(4));
  if (index.bucketBits > kMaxBucketBits) throw DamagedStoreException("Store index has too many buckets");
  index.entryCount = static_cast<uint32_t>(in.number(4));
  index.recordsSize = in.number(8);
  const std::size_t bucketCount = std::size_t{1} << index.bucketBits;
  if (bucketCount > in.remaining() / kBucketSize) throw DamagedStoreException(kIndexTruncated);
  index.buckets.resize(bucketCount);
  uint32_t previous = 0;
  for (IndexBucket& bucket : index.buckets) {
    bucket.first = static_cast<uint32_t>(in.number(4));
    in.copy(bucket.hash);
    // Firsts must never decrease or pass entryCount, and the first bucket must start at 0, so
    // bucketEnd always yields a valid range.
    if (bucket.first < previous || bucket.first > index.entryCount)
      throw DamagedStoreException("Store index buckets are out of order");
    previous = bucket.first;
  }
  if (index.buckets[0].first != 0) throw DamagedStoreException("Store index buckets are out of order");
  // The header up to here is exactly what the MAC that follows covers.
  index.authenticatedSize = in.offset();

  // The MAC, the entries and the records fill the rest of the file exactly.
  const uint64_t rest = uint64_t{kIndexHashSize} + uint64_t{index.entryCount} * kIndexEntrySize;
  // The comparison comes before the subtraction so it cannot underflow. Records must then take
  // exactly recordsSize bytes.
  if (in.remaining() < rest || in.remaining() - rest != index.recordsSize)
    throw DamagedStoreException("Store content does not match its index");
  if (index.entryCount > 0 && index.recordsSize / index.entryCount < kMinRecordSize)
    throw DamagedStoreException("Store content does not match its index");
  return index;
}

std::string_view bucketBytes(std::string_view bytes, const ContentIndex& index, uint32_t bucket) {
  const std::size_t first = index.buckets.at(bucket).first;
  return bytes.substr(entriesStart(index) + first * kIndexEntrySize,
                      (bucketEnd(index, bucket) - first) * kIndexEntrySize);
}

// Each entry must name an existing table, map to this bucket, and have a strictly larger id than
// the one before. Its record must lie wholly after the entries and inside the file and be at least
// kMinRecordSize long.
std::vector<IndexEntry> parseBucket(std::string_view bytes, const ContentIndex& index, uint32_t bucket) {
  const uint32_t first = index.buckets.at(bucket).first;
  const uint32_t end = bucketEnd(index, bucket);
  const std::size_t records = recordsStart(index);
  ByteReader in(bytes, entriesStart(index) + std::size_t{first} * kIndexEntrySize, kIndexTruncated);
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
    // The length test runs only once the offset is known to be at most bytes.size(), so
    // bytes.size() - entry.offset cannot wrap.
    if (entry.offset < records || entry.offset > bytes.size() || entry.length < kMinRecordSize ||
        entry.length > bytes.size() - entry.offset)
      throw DamagedStoreException("Store index points outside its records");
  }
  return entries;
}

}  // namespace Vexa
