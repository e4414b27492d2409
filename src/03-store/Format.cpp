/*
 * Encodes and parses the store's formats. A descriptor holds magic, format, store id and salt,
 * followed by an HMAC. A content file holds a header (store id, generation, table names, bucket
 * count, entry count, records size, and each bucket's first entry and hash), an HMAC over the
 * descriptor plus that header, the index entries sorted by lookup id, and the AES-GCM sealed
 * records. Reading goes checkedIndex, then checkedBucket for the one bucket a lookup needs, then
 * openRecord, each step resting on the one before. Writing goes through ContentWriter: add or keep
 * each record, then layOut, then write.
 */
#include "Format.h"

#include <algorithm>
#include <cstring>

#include "StoreExceptions.h"

namespace Vexa {

namespace {

using Daxo::EXCEPTIONS::DamagedStoreException;
using Daxo::EXCEPTIONS::DaxoException;
using Daxo::EXCEPTIONS::NewerStoreFormatException;

// A bucket holds its first entry's index as 4 bytes, followed by the hash of its entries.
constexpr std::size_t kBucketSize = 4 + kIndexHashSize;
// Entries a bucket is laid out for.
constexpr std::size_t kEntriesPerBucket = 32;
constexpr char kIndexTruncated[] = "Store index is truncated";

// The last bucket ends at entryCount; every other bucket ends where the next one begins.
uint32_t bucketEnd(const ContentIndex& index, uint32_t bucket) {
  return bucket + 1 < index.buckets.size() ? index.buckets[bucket + 1].first : index.entryCount;
}

}  // namespace

// A 4-byte big-endian length comes first, so "abc" is written as 00 00 00 03 'a' 'b' 'c'.
void appendText(std::string& out, std::string_view text) {
  appendBigEndian(out, text.size(), 4);
  out += text;
}

// need() throws the reader's truncation message before any byte past the end is read.
uint64_t ByteReader::number(int size) {
  need(static_cast<std::size_t>(size));
  const uint64_t value = readBigEndian(_bytes, _offset, size);
  _offset += static_cast<std::size_t>(size);
  return value;
}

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

// Only formats from newest + 1 to newest + kNewerFormatWindow count as newer. A larger number is
// left to the caller's own format checks, which report it as damage.
void refuseNewerFormat(uint64_t format, uint32_t newest, const std::string& name) {
  if (format <= newest || format > newest + kNewerFormatWindow) return;
  throw NewerStoreFormatException(name + " is of store format " + std::to_string(format) +
                                  ", newer than this build reads (" + std::to_string(newest) + ")");
}

// The body holds magic, a 4-byte format, the store id and the salt; its MAC is appended elsewhere
// and checked by checkDescriptorMac.
std::string encodeDescriptorBody(const std::string& storeId, const std::string& salt) {
  std::string body(kDescriptorMagic, kMagicSize);
  appendBigEndian(body, kDescriptorFormat, 4);
  return body + storeId + salt;
}

// The newer-format test comes before the size test, so a newer descriptor of another length is
// reported as newer rather than as damaged.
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

// The HMAC covers the first kDescriptorBodySize bytes and is compared in constant time. A mismatch
// cannot tell a wrong passphrase from a damaged file, and the message says so.
void checkDescriptorMac(std::string_view bytes, const Key& check) {
  const std::string mac = hmacSha256(check, bytes.substr(0, kDescriptorBodySize));
  if (!equalConstantTime(mac, std::string(bytes.substr(kDescriptorBodySize))))
    throw DamagedStoreException("The passphrase does not open the store, or its descriptor is damaged");
}

uint64_t contentFormat(std::string_view bytes, const std::string& name) {
  if (bytes.size() < kMagicSize + 4 ||
      bytes.substr(0, kMagicSize) != std::string_view(kContentMagic, kMagicSize))
    throw DamagedStoreException("Not a store content file: " + name);
  const uint64_t format = readBigEndian(bytes, kMagicSize, 4);
  refuseNewerFormat(format, kCurrentFormat, name);
  return format;
}

// The 8 extra bytes are the two length prefixes. A 3-byte key with a 10-byte value needs 21 bytes,
// which are rounded up to the next multiple of kRecordPadding.
uint64_t paddedRecordSize(const std::string& key, const std::string& value) {
  const uint64_t size = uint64_t{8} + key.size() + value.size();
  return (size + kRecordPadding - 1) / kRecordPadding * kRecordPadding;
}

// The caller passes the padded size, and resize fills the gap after the two texts with zero bytes.
std::string encodeRecord(const std::string& key, const std::string& value, std::size_t size) {
  std::string plaintext;
  plaintext.reserve(size);
  appendText(plaintext, key);
  appendText(plaintext, value);
  plaintext.resize(size, '\0');
  return plaintext;
}

// Only the exact padded length with all-zero padding is accepted, so each record has one valid
// encoding. The decoded key and value are wiped before the exception leaves.
std::pair<std::string, std::string> decodeRecord(std::string_view plaintext) {
  ByteReader reader(plaintext);
  std::string key = reader.text();
  std::string value = reader.text();
  const std::size_t padding = reader.remaining();
  if (plaintext.size() != paddedRecordSize(key, value) ||
      plaintext.find_first_not_of('\0', plaintext.size() - padding) != std::string_view::npos) {
    wipe(key);
    wipe(value);
    throw DamagedStoreException("A store record is not padded as written");
  }
  return {std::move(key), std::move(value)};
}

// The length prefixes keep table "ab" with key "c" apart from table "a" with key "bc".
std::string lookupInput(const std::string& table, const std::string& key) {
  std::string input;
  input.reserve(8 + table.size() + key.size());
  appendText(input, table);
  appendText(input, key);
  return input;
}

// The AAD binds a sealed record to its store, generation and lookup id. A record moved to another
// store, another generation or another slot therefore fails to open.
std::string recordAad(const std::string& storeId, uint64_t generation, const LookupId& id) {
  std::string aad = storeId;
  appendBigEndian(aad, generation, 8);
  aad.append(reinterpret_cast<const char*>(id.data()), id.size());
  return aad;
}

// Returns the fewest bits that leave at most 32 entries per bucket on average, capped at
// kMaxBucketBits. For 100 entries, 100 and 50 are above 32 but 25 is not, so the result is 2 bits,
// giving four buckets; 32 or fewer entries need 0 bits.
uint32_t bucketBitsFor(std::size_t entries) {
  uint32_t bits = 0;
  while (bits < kMaxBucketBits && (entries >> bits) > kEntriesPerBucket) ++bits;
  return bits;
}

// The bucket is the top bucketBits bits of the id's first four bytes, read big-endian. With 2 bits
// and a first byte of 0xC0, it is bucket 3. Zero bits is handled apart, since shifting a 32-bit
// value by 32 is undefined.
uint32_t bucketOf(const LookupId& id, uint32_t bucketBits) {
  const auto top = static_cast<uint32_t>(
      readBigEndian(std::string_view(reinterpret_cast<const char*>(id.data()), 4), 0, 4));
  return bucketBits == 0 ? 0 : top >> (32 - bucketBits);
}

// The fixed fields are magic, format (4), store id, generation (8), table count (4), bucket bits
// (4), entry count (4) and records size (8). The bucket table and the header MAC follow, plus 4
// bytes and the name for each table. This must match encodeContentIndex together with the MAC that
// layOut appends.
std::size_t entriesStart(const ContentIndex& index) {
  std::size_t size = kMagicSize + 4 + kStoreIdSize + 8 + 4 + 4 + 4 + 8 +
                     (std::size_t{1} << index.bucketBits) * kBucketSize + kIndexHashSize;
  for (const std::string& table : index.tables) size += 4 + table.size();
  return size;
}

std::size_t recordsStart(const ContentIndex& index) {
  return entriesStart(index) + std::size_t{index.entryCount} * kIndexEntrySize;
}

// The field order must mirror parseContentIndex. The MAC is not written here; layOut adds it.
std::string encodeContentIndex(const ContentIndex& index) {
  std::string out;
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

// Each entry is 4-byte table index, lookup id, 4-byte offset and 4-byte length, all big-endian.
void encodeIndexEntry(std::string& out, const IndexEntry& entry) {
  appendBigEndian(out, entry.table, 4);
  out.append(reinterpret_cast<const char*>(entry.id.data()), entry.id.size());
  appendBigEndian(out, entry.offset, 4);
  appendBigEndian(out, entry.length, 4);
}

namespace {

// The table names of an index, distinct.
void readTables(ByteReader& in, ContentIndex& index) {
  // Each table takes at least its 4-byte length, so a count above remaining/4 is rejected before
  // reserve can allocate for a damaged count.
  const uint64_t tableCount = in.number(4);
  if (tableCount > in.remaining() / 4) throw DamagedStoreException(kIndexTruncated);
  index.tables.reserve(tableCount);
  for (uint64_t i = 0; i < tableCount; ++i) index.tables.push_back(in.text());
  // Duplicates are sought in a sorted copy, so index.tables keeps the file order that entry.table
  // refers to.
  std::vector<std::string> names = index.tables;
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end())
    throw DamagedStoreException("Store index repeats a table");
}

// The buckets of an index, in order within its entries.
void readBuckets(ByteReader& in, ContentIndex& index) {
  // The bucket count is bounded by the bytes left before resize, for the same reason as the table
  // count.
  const std::size_t bucketCount = std::size_t{1} << index.bucketBits;
  if (bucketCount > in.remaining() / kBucketSize) throw DamagedStoreException(kIndexTruncated);
  index.buckets.resize(bucketCount);
  uint32_t previous = 0;
  for (IndexBucket& bucket : index.buckets) {
    bucket.first = static_cast<uint32_t>(in.number(4));
    in.copy(bucket.hash);
    // Bucket starts must not decrease, must not pass entryCount, and must begin at 0, so every
    // range from bucketEnd is valid.
    if (bucket.first < previous || bucket.first > index.entryCount)
      throw DamagedStoreException("Store index buckets are out of order");
    previous = bucket.first;
  }
  if (index.buckets[0].first != 0) throw DamagedStoreException("Store index buckets are out of order");
}

}  // namespace

// Checks structure only; checkedIndex adds the store id and the MAC.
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
  readTables(in, index);
  index.bucketBits = static_cast<uint32_t>(in.number(4));
  if (index.bucketBits > kMaxBucketBits) throw DamagedStoreException("Store index has too many buckets");
  index.entryCount = static_cast<uint32_t>(in.number(4));
  index.recordsSize = in.number(8);
  readBuckets(in, index);
  // The header MAC starts here, so everything before this offset is what the MAC covers.
  index.authenticatedSize = in.offset();

  // The MAC, the entries and the records fill the rest of the file exactly.
  const uint64_t rest = uint64_t{kIndexHashSize} + uint64_t{index.entryCount} * kIndexEntrySize;
  // With 2 entries, the MAC and two entries must fit, and the bytes after them must be exactly
  // recordsSize. Records must also average at least kMinRecordSize.
  if (in.remaining() < rest || in.remaining() - rest != index.recordsSize ||
      (index.entryCount > 0 && index.recordsSize / index.entryCount < kMinRecordSize))
    throw DamagedStoreException("Store content does not match its index");
  return index;
}

// The entries of one bucket, as raw bytes, which is the span its stored hash covers.
std::string_view bucketBytes(std::string_view bytes, const ContentIndex& index, uint32_t bucket) {
  const std::size_t first = index.buckets.at(bucket).first;
  return bytes.substr(entriesStart(index) + first * kIndexEntrySize,
                      (bucketEnd(index, bucket) - first) * kIndexEntrySize);
}

// Each entry must name an existing table, fall in this bucket, and have an id above the one before
// it, so ids are never repeated. Its record must lie within the records region and the file.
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
    // The offset is tested against the file size before the subtraction, so the length test cannot
    // wrap around.
    if (entry.offset < records || entry.offset > bytes.size() || entry.length < kMinRecordSize ||
        entry.length > bytes.size() - entry.offset)
      throw DamagedStoreException("Store index points outside its records");
  }
  return entries;
}

// The HMAC of the length-prefixed table and key under the index key, so lookup ids reveal neither.
LookupId lookupId(const HmacSha256& indexMac, const std::string& table, const std::string& key) {
  const std::string mac = indexMac.mac(lookupInput(table, key));
  LookupId id;
  std::copy(mac.begin(), mac.end(), id.begin());
  return id;
}

ContentIndex checkedIndex(std::string_view bytes, const std::string& storeId, const HmacSha256& indexMac,
                          std::string_view descriptor, const std::string& name) {
  ContentIndex index;
  try {
    index = parseContentIndex(bytes);
  } catch (const DamagedStoreException& e) {
    throw DamagedStoreException(e.getMessage() + ": " + name);
  }
  // The store id is compared before the MAC, which reports content of another store by name.
  if (index.storeId != storeId) throw DamagedStoreException("Content of another store: " + name);
  // Because the descriptor's bytes are part of the input, the content authenticates only beside
  // the descriptor it was written with.
  std::string covered(descriptor);
  covered += bytes.substr(0, index.authenticatedSize);
  if (!equalConstantTime(indexMac.mac(covered),
                         std::string(bytes.substr(index.authenticatedSize, kIndexHashSize))))
    throw DamagedStoreException("Store content failed authentication: " + name);
  return index;
}

std::vector<IndexEntry> checkedBucket(std::string_view bytes, const ContentIndex& index, uint32_t bucket,
                                      const std::string& name) {
  const IndexBucket& expected = index.buckets.at(bucket);
  // The bucket's hash is checked before it is parsed. The header MAC covers the stored hashes, so
  // the entries parseBucket reads are authenticated through that chain.
  if (!equalConstantTime(sha256(bucketBytes(bytes, index, bucket)),
                         std::string(expected.hash.begin(), expected.hash.end())))
    throw DamagedStoreException("Store index failed authentication: " + name);
  try {
    return parseBucket(bytes, index, bucket);
  } catch (const DamagedStoreException& e) {
    throw DamagedStoreException(e.getMessage() + ": " + name);
  }
}

std::string openPadded(AesGcm& gcm, std::string_view bytes, const ContentIndex& index,
                       const IndexEntry& entry, const std::string& name) {
  // A record is its nonce, then ciphertext and tag; the AAD is rebuilt from the index rather than
  // stored.
  const unsigned char* record = reinterpret_cast<const unsigned char*>(bytes.data()) + entry.offset;
  std::optional<std::string> plaintext =
      gcm.open(record, recordAad(index.storeId, index.generation, entry.id), record + kNonceSize,
               entry.length - kNonceSize);
  if (!plaintext) throw DamagedStoreException("A store record failed authentication: " + name);
  return std::move(*plaintext);
}

std::pair<std::string, std::string> openRecord(AesGcm& gcm, std::string_view bytes, const ContentIndex& index,
                                               const IndexEntry& entry, const std::string& name) {
  // The padded plaintext is wiped on success and on failure; only the decoded pair leaves.
  std::string plaintext = openPadded(gcm, bytes, index, entry, name);
  try {
    auto keyAndValue = decodeRecord(plaintext);
    wipe(plaintext);
    return keyAndValue;
  } catch (const DamagedStoreException& e) {
    wipe(plaintext);
    throw DamagedStoreException(e.getMessage() + ": " + name);
  }
}

ContentWriter::ContentWriter(const StoreKeys& keys, std::string descriptor, std::string storeId,
                             uint64_t generation)
    : _indexMac(keys.index),
      _keys(keys),
      _descriptor(std::move(descriptor)),
      _storeId(std::move(storeId)),
      _generation(generation) {}

// Only pointers to table, key and value are kept, so the caller must keep those strings alive
// through write(). The length is the nonce, the padded record and the tag.
void ContentWriter::add(const std::string& table, const std::string& key, const std::string& value) {
  Record record;
  record.entry.id = lookupId(_indexMac, table, key);
  const uint64_t length = uint64_t{kNonceSize} + paddedRecordSize(key, value) + kTagSize;
  record.entry.length = static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
  record.table = &table;
  record.key = &key;
  record.value = &value;
  _records.push_back(record);
}

// A record carried over from the loaded file keeps its length. Its plaintext is fetched through
// the Opener in write(), and it is sealed again under a fresh nonce and the new generation.
void ContentWriter::keep(const std::string& table, const IndexEntry& loaded) {
  Record record;
  record.entry.id = loaded.id;
  record.entry.length = loaded.length;
  record.table = &table;
  record.loaded = loaded;
  _records.push_back(record);
}

// Must run before write(). It builds the sorted list of distinct table names and sorts the records
// by id. It sizes the buckets and assigns consecutive record offsets from recordsStart. Then it
// hashes each bucket and builds the head: header, MAC, entries.
void ContentWriter::layOut(std::size_t maxSize) {
  ContentIndex index;
  index.storeId = _storeId;
  index.generation = _generation;
  for (const Record& record : _records) index.tables.push_back(*record.table);
  std::sort(index.tables.begin(), index.tables.end());
  index.tables.erase(std::unique(index.tables.begin(), index.tables.end()), index.tables.end());
  for (Record& record : _records) {
    // Each record's table index is its position in the sorted, deduplicated names.
    record.entry.table = static_cast<uint32_t>(
        std::lower_bound(index.tables.begin(), index.tables.end(), *record.table) - index.tables.begin());
    index.recordsSize += record.entry.length;
  }
  std::sort(_records.begin(), _records.end(),
            [](const Record& a, const Record& b) { return a.entry.id < b.entry.id; });
  index.entryCount = static_cast<uint32_t>(std::min<std::size_t>(_records.size(), UINT32_MAX));
  index.bucketBits = bucketBitsFor(_records.size());
  index.buckets.resize(std::size_t{1} << index.bucketBits);
  const std::size_t start = recordsStart(index);
  const uint64_t total = start + index.recordsSize;
  if (total > maxSize || _records.size() > UINT32_MAX) {
    throw DaxoException("The store would grow to " + std::to_string(total) + " bytes, beyond the " +
                        std::to_string(maxSize) + " its reader accepts");
  }
  // The entries, laid out with their records; each bucket begins at its first entry.
  std::string entries;
  entries.reserve(_records.size() * kIndexEntrySize);
  std::size_t next = start;
  uint32_t bucket = 0;
  for (std::size_t i = 0; i < _records.size(); ++i) {
    IndexEntry& entry = _records[i].entry;
    entry.offset = static_cast<uint32_t>(next);
    next += entry.length;
    // Each bucket from the current one up to this entry's bucket starts at this entry, so empty
    // buckets in between start there too. With 1 bit, three ids in bucket 0 followed by one in
    // bucket 1 set buckets[1].first to 3.
    for (const uint32_t owner = bucketOf(entry.id, index.bucketBits); bucket < owner;)
      index.buckets[++bucket].first = static_cast<uint32_t>(i);
    encodeIndexEntry(entries, entry);
  }
  while (bucket + 1 < index.buckets.size()) index.buckets[++bucket].first = index.entryCount;
  const std::string_view encoded(entries);
  // Each bucket's hash covers exactly the slice that bucketBytes gives a reader.
  for (uint32_t b = 0; b < index.buckets.size(); ++b) {
    const uint32_t first = index.buckets[b].first;
    const std::string hash = sha256(encoded.substr(
        std::size_t{first} * kIndexEntrySize, std::size_t{bucketEnd(index, b) - first} * kIndexEntrySize));
    std::copy(hash.begin(), hash.end(), index.buckets[b].hash.begin());
  }
  _head = encodeContentIndex(index);
  // The MAC covers the descriptor and the header, the same input checkedIndex rebuilds.
  _head += _indexMac.mac(_descriptor + _head);
  _head += entries;
}

// Records are written in the sorted order whose offsets layOut assigned. All nonces come from one
// random draw. A record up to kSinkChunk is sealed straight into sink space; a larger one goes
// into a reused buffer first.
void ContentWriter::write(const Sink& out, const Opener& open) {
  out.write(_head);
  const std::string nonces = randomBytes(kNonceSize * _records.size());
  AesGcm sealer(_keys.content);
  std::string large;
  for (std::size_t i = 0; i < _records.size(); ++i) {
    const Record& record = _records[i];
    const std::size_t padded = record.entry.length - kNonceSize - kTagSize;
    std::string plaintext =
        record.key ? encodeRecord(*record.key, *record.value, padded) : open(record.loaded);
    try {
      // A kept record whose plaintext no longer has its recorded padded size would shift every
      // later offset, so it stops the write.
      if (plaintext.size() != padded)
        throw DamagedStoreException("A store record changed its size: daxo.vbx");
      const bool fits = record.entry.length <= kSinkChunk;
      if (!fits) large.assign(record.entry.length, '\0');
      auto* at = reinterpret_cast<unsigned char*>(fits ? out.reserve(record.entry.length) : &large[0]);
      std::memcpy(at, nonces.data() + i * kNonceSize, kNonceSize);
      sealer.seal(at, recordAad(_storeId, _generation, record.entry.id),
                  reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
                  at + kNonceSize);
      if (!fits) out.write(large);
    } catch (...) {
      wipe(plaintext);
      throw;
    }
    wipe(plaintext);
  }
}

// No Opener is passed, so this serves a writer whose records all came through add().
std::string ContentWriter::bytes() {
  std::string out;
  const Sink sink{[&out](std::string_view bytes) { out += bytes; },
                  [&out](std::size_t size) {
                    // The returned pointer lies inside out and stays usable only until the next
                    // append, which write() respects by filling the space before its next call.
                    out.resize(out.size() + size);
                    return &out[out.size() - size];
                  }};
  write(sink, nullptr);
  return out;
}

}  // namespace Vexa
