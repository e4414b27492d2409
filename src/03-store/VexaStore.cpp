#include "VexaStore.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "DaxoExceptions.h"
#include "PosixIO.h"
#include "VexaFileStream.h"
#include "VexaFiles.h"
#include "VexaFormat.h"
#include "VexaPlaces.h"
#include "VexaVerified.h"
#include "VexaWarnings.h"

namespace Vexa {

const char* const kDescriptorFile = "daxo.vbx.FCD";
const char* const kDescriptorMirrorFile = "daxo.vbx.bak.FCD";
const char* const kContentFile = "daxo.vbx";
const char* const kPreviousContentFile = "daxo.vbx.bak";
const char* const kStoreFileNames[4] = {"daxo.vbx.bak", "daxo.vbx", "daxo.vbx.bak.FCD", "daxo.vbx.FCD"};
const char* const StoreLock::kFileName = "daxo.vbx.lock";

namespace {

using Daxo::EXCEPTIONS::DamagedStoreException;
using Daxo::EXCEPTIONS::DaxoException;
using Daxo::EXCEPTIONS::NewerStoreFormatException;

std::string path(const std::string& directory, const char* name) { return directory + "/" + name; }

// Removes the file at `path` (none: nothing) when it goes before done() was called.
class MarkUntilDone {
 public:
  explicit MarkUntilDone(std::string path) : _path(std::move(path)) {}
  ~MarkUntilDone() {
    if (!_path.empty()) PosixIO::removePath(_path);
  }
  MarkUntilDone(const MarkUntilDone&) = delete;
  MarkUntilDone& operator=(const MarkUntilDone&) = delete;
  void done() { _path.clear(); }

 private:
  std::string _path;
};

void checkDescriptor(const std::string& bytes, const StoreKeys& keys) {
  const std::string mac = hmacSha256(keys.check, bytes.substr(0, kDescriptorBodySize));
  if (!equalConstantTime(mac, bytes.substr(kDescriptorBodySize))) {
    throw DamagedStoreException("The passphrase does not open the store, or its descriptor is damaged");
  }
}

struct Content {
  uint64_t generation;
  std::map<std::string, Table> tables;
};

// A content file of format 1, decrypted whole.
Content openWholeContent(std::string_view bytes, const StoreKeys& keys, const std::string& storeId,
                         const std::string& name) {
  const WholeContentHeader header = parseWholeContentHeader(bytes, name);
  if (header.storeId != storeId) throw DamagedStoreException("Content of another store: " + name);
  std::optional<std::string> plaintext =
      openAesGcm(keys.content, header.nonce, std::string(header.authenticated),
                 std::string(bytes.substr(kWholeHeaderSize)));
  if (!plaintext) throw DamagedStoreException("Store content failed authentication: " + name);
  try {
    Content content{header.generation, decodeTables(*plaintext)};
    wipe(*plaintext);
    return content;
  } catch (...) {
    wipe(*plaintext);
    throw;
  }
}

void wipeTables(std::map<std::string, Table>& tables) {
  for (auto& table : tables) {
    for (auto& entry : table.second) wipe(entry.second);
  }
  tables.clear();
}

const unsigned char* bytesOf(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The lookup id of an entry: the keyed hash of its table and key, each length-prefixed so that no
// two pairs give the same input.
LookupId lookupId(const HmacSha256& indexMac, const std::string& table, const std::string& key) {
  const std::string mac = indexMac.mac(lookupInput(table, key));
  LookupId id;
  std::copy(mac.begin(), mac.end(), id.begin());
  return id;
}

// One record of the next generation and where its key and value come from: strings held in
// memory, or else its record in the content loaded, whose padded plaintext is sealed again.
struct NextRecord {
  IndexEntry entry;  // of the next generation; the layout sets its table and offset
  const std::string* table = nullptr;
  const std::string* key = nullptr;
  const std::string* value = nullptr;
  IndexEntry loaded{};
};

// The sealed size of a record held in memory.
uint32_t sealedSize(const std::string& key, const std::string& value) {
  const uint64_t length = uint64_t{kNonceSize} + paddedRecordSize(key, value) + kTagSize;
  return static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
}

// Lays out a content file of the current format for `records` (each with its lookup id and sealed
// length): the tables that have records, in order of name; the entries in order of lookup id, each
// pointing at its record; the buckets and their hashes. Returns what precedes the records: the
// header, its MAC (of the descriptor followed by the header) and the entries. Throws DaxoException,
// before anything is written, when the file would be larger than the reader accepts.
std::string layOutContent(const HmacSha256& indexMac, const std::string& descriptor,
                          const std::string& storeId, uint64_t generation, std::vector<NextRecord>& records) {
  ContentIndex index;
  index.storeId = storeId;
  index.generation = generation;
  std::vector<std::string> names;
  names.reserve(records.size());
  for (const NextRecord& record : records) names.push_back(*record.table);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  index.tables = names;
  uint64_t recordBytes = 0;
  for (NextRecord& record : records) {
    record.entry.table =
        static_cast<uint32_t>(std::lower_bound(names.begin(), names.end(), *record.table) - names.begin());
    recordBytes += record.entry.length;
  }
  std::sort(records.begin(), records.end(),
            [](const NextRecord& a, const NextRecord& b) { return a.entry.id < b.entry.id; });
  index.entryCount = static_cast<uint32_t>(std::min<std::size_t>(records.size(), UINT32_MAX));
  index.bucketBits = bucketBitsFor(records.size());
  index.recordsSize = recordBytes;
  index.buckets.resize(std::size_t{1} << index.bucketBits);
  const std::size_t start = recordsStart(index);
  const uint64_t total = start + recordBytes;
  if (total > Store::kMaxFileSize || records.size() > UINT32_MAX) {
    throw DaxoException("The store would grow to " + std::to_string(total) + " bytes, beyond the " +
                        std::to_string(Store::kMaxFileSize) + " its reader accepts");
  }
  // The entries, laid out with their records; each bucket begins at its first entry.
  std::string entries;
  entries.reserve(records.size() * kIndexEntrySize);
  std::size_t next = start;
  uint32_t bucket = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    IndexEntry& entry = records[i].entry;
    entry.offset = static_cast<uint32_t>(next);
    next += entry.length;
    for (const uint32_t owner = bucketOf(entry.id, index.bucketBits); bucket < owner;)
      index.buckets[++bucket].first = static_cast<uint32_t>(i);
    encodeIndexEntry(entries, entry);
  }
  while (bucket + 1 < index.buckets.size()) index.buckets[++bucket].first = index.entryCount;
  const std::string_view encoded(entries);
  for (uint32_t b = 0; b < index.buckets.size(); ++b) {
    const uint32_t end = b + 1 < index.buckets.size() ? index.buckets[b + 1].first : index.entryCount;
    const std::string hash =
        sha256(encoded.substr(std::size_t{index.buckets[b].first} * kIndexEntrySize,
                              std::size_t{end - index.buckets[b].first} * kIndexEntrySize));
    std::copy(hash.begin(), hash.end(), index.buckets[b].hash.begin());
  }
  std::string out = encodeContentIndex(index);
  out += indexMac.mac(descriptor + out);
  out += entries;
  return out;
}

}  // namespace

Changes& Changes::put(const std::string& table, const std::string& key, const std::string& value) {
  _steps.push_back(Step{Step::Put, table, key, value});
  return *this;
}

Changes& Changes::erase(const std::string& table, const std::string& key) {
  _steps.push_back(Step{Step::Erase, table, key, std::string()});
  return *this;
}

Changes& Changes::clear(const std::string& table) {
  _steps.push_back(Step{Step::Clear, table, std::string(), std::string()});
  return *this;
}

bool Store::anyFileExists(const std::string& directory) {
  for (const char* name : kStoreFileNames) {
    if (Files::kindOf(path(directory, name)) != Files::Kind::Missing) return true;
  }
  return false;
}

void Store::create(const std::string& directory, const std::string& passphrase) {
  if (anyFileExists(directory))
    throw DaxoException("A store already exists, complete or not, in " + directory);
  std::string storeId = randomBytes(kStoreIdSize);
  std::string salt = randomBytes(kSaltSize);
  StoreKeys keys = deriveKeys(passphrase, salt);
  std::string body = encodeDescriptorBody(storeId, salt);
  std::string descriptor = body + hmacSha256(keys.check, body);
  std::vector<NextRecord> none;
  std::string content = layOutContent(HmacSha256(keys.index), descriptor, storeId, 0, none);
  // The current content goes last: the other three alone are no store.
  Files::writeAtomically(directory, kDescriptorMirrorFile, descriptor);
  Files::writeAtomically(directory, kDescriptorFile, descriptor);
  Files::writeAtomically(directory, kPreviousContentFile, content);
  Files::writeAtomically(directory, kContentFile, content);
}

std::shared_ptr<Store> Store::open(const std::string& directory, const std::string& passphrase) {
  std::string descriptor = Files::readRegularFile(directory, kDescriptorFile, Store::kMaxFileSize);
  const bool copiesAgree =
      Files::readRegularFile(directory, kDescriptorMirrorFile, Store::kMaxFileSize) == descriptor;
  Descriptor parsed;
  try {
    parsed = parseDescriptor(descriptor, kDescriptorFile);
  } catch (const NewerStoreFormatException&) {
    // A newer build writes both copies alike; a format number in one of them alone is damage.
    if (copiesAgree) throw;
  }
  if (!copiesAgree)
    throw DamagedStoreException(std::string("The descriptor copies differ: ") + kDescriptorMirrorFile);
  StoreKeys keys = deriveKeys(passphrase, parsed.salt);
  if (parsed.format == kDescriptorFormat) checkDescriptor(descriptor, keys);
  PosixIO::FileBytes sealed = Files::readRegularBytes(directory, kContentFile, Store::kMaxFileSize);
  // The previous generation is only written here, by commits, and copied by the backup.
  const std::string previous = path(directory, kPreviousContentFile);
  if (Files::kindOf(previous) != Files::Kind::Regular)
    throw DaxoException("Cannot read " + previous + ": missing or not a regular file");
  std::shared_ptr<Store> store(new Store(directory, passphrase, descriptor, keys));
  store->_descriptorFormat = parsed.format;
  store->_salt = parsed.salt;
  store->_storeId = parsed.storeId;
  store->_load(std::move(sealed));
  return store;
}

Store::Store(std::string directory, const std::string& passphrase, std::string descriptor,
             const StoreKeys& keys)
    : _directory(std::move(directory)),
      _passphrase(passphrase),
      _descriptor(std::move(descriptor)),
      _keys(keys),
      _indexMac(std::make_unique<HmacSha256>(keys.index)) {}

Store::~Store() {
  wipeTables(_tables);
  wipe(_passphrase);
}

const StoreKeys& Store::_legacy() {
  if (_descriptorFormat != kLegacyDescriptorFormat) {
    throw DamagedStoreException(
        std::string("Content of an earlier format under a descriptor of the current one: ") + kContentFile);
  }
  if (!_legacyKeys) {
    StoreKeys keys = deriveLegacyKeys(_passphrase, _salt);
    checkDescriptor(_descriptor, keys);
    _legacyKeys = keys;
  }
  return *_legacyKeys;
}

const StoreKeys& Store::_contentKeys() const { return _legacyContent ? *_legacyKeys : _keys; }

void Store::_load(PosixIO::FileBytes sealed) {
  const std::string_view bytes = sealed.view();
  const uint64_t format = contentFormat(bytes, kContentFile);
  if (format == kWholeFormat) {
    Content content = openWholeContent(bytes, _legacy(), _storeId, kContentFile);
    wipeTables(_tables);
    _tables = std::move(content.tables);
    _materialised = true;
    _verified = true;
    _index = ContentIndex();
    _generation = content.generation;
    noteVerified(bytes);
    _legacyContent = true;
  } else if (format == kIndexedFormat || format == kCurrentFormat) {
    const bool legacy = format == kIndexedFormat;
    const StoreKeys& keys = legacy ? _legacy() : _keys;
    ContentIndex index;
    try {
      index = parseContentIndex(bytes);
    } catch (const DamagedStoreException& e) {
      throw DamagedStoreException(e.getMessage() + ": " + kContentFile);
    }
    if (index.storeId != _storeId)
      throw DamagedStoreException(std::string("Content of another store: ") + kContentFile);
    auto indexMac = std::make_unique<HmacSha256>(keys.index);
    const std::string_view header = bytes.substr(0, index.authenticatedSize);
    const std::string mac = legacy ? indexMac->mac(header) : indexMac->mac(_descriptor + std::string(header));
    if (!equalConstantTime(mac, std::string(bytes.substr(index.authenticatedSize, kIndexHashSize))))
      throw DamagedStoreException(std::string("Store content failed authentication: ") + kContentFile);
    _indexMac = std::move(indexMac);
    _recordCipher.reset();
    _legacyContent = legacy;
    wipeTables(_tables);
    _materialised = false;
    _verified = false;
    _generation = index.generation;
    _index = std::move(index);
  } else {
    throw DamagedStoreException(std::string("Unknown store format: ") + kContentFile);
  }
  _content = std::move(sealed);
  _checkedBuckets.clear();
  _stale = false;
}

void Store::_reloadStale() {
  _load(Files::readRegularBytes(_directory, kContentFile, Store::kMaxFileSize));
  ++_version;
}

std::vector<IndexEntry> Store::_checkedBucket(uint32_t bucket) const {
  const std::string_view bytes = _content.view();
  if (!equalConstantTime(sha256(bucketBytes(bytes, _index, bucket)),
                         std::string(_index.buckets[bucket].hash.begin(), _index.buckets[bucket].hash.end())))
    throw DamagedStoreException(std::string("Store index failed authentication: ") + kContentFile);
  try {
    return parseBucket(bytes, _index, bucket);
  } catch (const DamagedStoreException& e) {
    throw DamagedStoreException(e.getMessage() + ": " + kContentFile);
  }
}

const std::vector<IndexEntry>& Store::_bucket(uint32_t bucket) const {
  auto checked = _checkedBuckets.find(bucket);
  if (checked != _checkedBuckets.end()) return checked->second;
  return _checkedBuckets.emplace(bucket, _checkedBucket(bucket)).first->second;
}

std::optional<IndexEntry> Store::_find(const std::string& table, const std::string& key) const {
  const LookupId id = lookupId(*_indexMac, table, key);
  const std::vector<IndexEntry>& entries = _bucket(bucketOf(id, _index.bucketBits));
  auto at =
      std::lower_bound(entries.begin(), entries.end(), id,
                       [](const IndexEntry& entry, const LookupId& wanted) { return entry.id < wanted; });
  if (at == entries.end() || at->id != id) return std::nullopt;
  if (_index.tables[at->table] != table)
    throw DamagedStoreException(std::string("Store index files a key under another table: ") + kContentFile);
  return *at;
}

std::string Store::_openPadded(AesGcm& gcm, const IndexEntry& entry) const {
  const unsigned char* record = reinterpret_cast<const unsigned char*>(_content.view().data()) + entry.offset;
  std::optional<std::string> plaintext = gcm.open(record, recordAad(_storeId, _index.generation, entry.id),
                                                  record + kNonceSize, entry.length - kNonceSize);
  if (!plaintext)
    throw DamagedStoreException(std::string("A store record failed authentication: ") + kContentFile);
  return std::move(*plaintext);
}

std::pair<std::string, std::string> Store::_openRecord(AesGcm& gcm, const IndexEntry& entry) const {
  std::string plaintext = _openPadded(gcm, entry);
  try {
    auto keyAndValue = decodeRecord(plaintext);
    wipe(plaintext);
    return keyAndValue;
  } catch (const DamagedStoreException& e) {
    wipe(plaintext);
    throw DamagedStoreException(e.getMessage() + ": " + kContentFile);
  }
}

std::map<std::string, Table> Store::_openTables(std::optional<uint32_t> only) const {
  std::vector<IndexEntry> wanted;
  for (uint32_t bucket = 0; bucket < _index.buckets.size(); ++bucket) {
    for (const IndexEntry& entry : _bucket(bucket)) {
      if (only && entry.table != *only) continue;
      wanted.push_back(entry);
    }
  }
  std::map<std::string, Table> tables;
  if (wanted.empty()) return tables;
  AesGcm gcm(_contentKeys().content);
  try {
    for (const IndexEntry& entry : wanted) {
      auto [key, value] = _openRecord(gcm, entry);
      if (!tables[_index.tables[entry.table]].emplace(std::move(key), std::move(value)).second)
        throw DamagedStoreException(std::string("Store content repeats a key: ") + kContentFile);
    }
  } catch (...) {
    wipeTables(tables);
    throw;
  }
  return tables;
}

void Store::_verify() {
  if (_stale) _reloadStale();
  if (_verified) return;
  if (_index.entryCount > 0) {
    // One record at a time: each must open, be padded as written and hold the key its lookup id
    // was made of (so no key is there twice).
    AesGcm gcm(_contentKeys().content);
    for (uint32_t bucket = 0; bucket < _index.buckets.size(); ++bucket) {
      for (const IndexEntry& entry : _checkedBucket(bucket)) {
        auto [key, value] = _openRecord(gcm, entry);
        wipe(value);
        if (lookupId(*_indexMac, _index.tables[entry.table], key) != entry.id)
          throw DamagedStoreException(std::string("A store record holds another key: ") + kContentFile);
      }
    }
  }
  _verified = true;
  noteVerified(_content.view());
}

void Store::verifyAll() { _verify(); }

template <typename Read>
auto Store::_reading(Read read) -> decltype(read()) {
  try {
    if (_stale) _reloadStale();
    return read();
  } catch (const DamagedStoreException&) {
    if (!_mayRepair()) throw;
  }
  _recover();
  return read();
}

void Store::_recover() {
  _repaired = true;
  // Another process may have replaced the damaged generation since it was read: then that is
  // taken, and nothing needs repair.
  try {
    StoreLock lock(_directory);
    const uint64_t version = _version;
    _refresh();
    if (_version != version) return;
  } catch (const DamagedStoreException&) {
  }
  std::string passphrase = _repair();
  std::shared_ptr<Store> fresh;
  try {
    StoreLock lock(_directory);
    fresh = open(_directory, passphrase);
  } catch (...) {
    wipe(passphrase);
    throw;
  }
  wipe(passphrase);
  std::swap(_keys, fresh->_keys);
  std::swap(_legacyKeys, fresh->_legacyKeys);
  std::swap(_legacyContent, fresh->_legacyContent);
  std::swap(_descriptor, fresh->_descriptor);
  std::swap(_descriptorFormat, fresh->_descriptorFormat);
  std::swap(_salt, fresh->_salt);
  std::swap(_indexMac, fresh->_indexMac);
  _recordCipher.reset();
  std::swap(_storeId, fresh->_storeId);
  std::swap(_generation, fresh->_generation);
  std::swap(_content, fresh->_content);
  std::swap(_stale, fresh->_stale);
  std::swap(_verified, fresh->_verified);
  std::swap(_materialised, fresh->_materialised);
  std::swap(_tables, fresh->_tables);
  std::swap(_index, fresh->_index);
  std::swap(_checkedBuckets, fresh->_checkedBuckets);
  _discardPending();
  ++_version;
}

const Store::PendingTable* Store::_pendingOf(const std::string& table) const {
  auto found = _pending.find(table);
  return found == _pending.end() ? nullptr : &found->second;
}

void Store::_discardPending() {
  for (auto& table : _pending) {
    for (auto& entry : table.second.keys) {
      if (entry.second) wipe(*entry.second);
    }
  }
  _pending.clear();
}

std::optional<std::string> Store::_loadedValue(const std::string& table, const std::string& key) {
  if (!_materialised) {
    const std::optional<IndexEntry> entry = _find(table, key);
    if (!entry) return std::nullopt;
    if (!_recordCipher) _recordCipher = std::make_unique<AesGcm>(_contentKeys().content);
    auto record = _openRecord(*_recordCipher, *entry);
    if (record.first != key) {
      wipe(record.second);
      throw DamagedStoreException(std::string("A store record holds another key: ") + kContentFile);
    }
    return std::move(record.second);
  }
  auto found = _tables.find(table);
  if (found == _tables.end()) return std::nullopt;
  auto entry = found->second.find(key);
  if (entry == found->second.end()) return std::nullopt;
  return entry->second;
}

bool Store::_loadedContains(const std::string& table, const std::string& key) const {
  if (!_materialised) return _find(table, key).has_value();
  auto found = _tables.find(table);
  return found != _tables.end() && found->second.count(key) != 0;
}

bool Store::_loadedHasEntries(const std::string& table) const {
  if (!_materialised)
    return std::find(_index.tables.begin(), _index.tables.end(), table) != _index.tables.end();
  auto found = _tables.find(table);
  return found != _tables.end() && !found->second.empty();
}

std::size_t Store::_loadedCount(const std::string& table) const {
  if (_materialised) {
    auto found = _tables.find(table);
    return found == _tables.end() ? 0 : found->second.size();
  }
  auto named = std::find(_index.tables.begin(), _index.tables.end(), table);
  if (named == _index.tables.end()) return 0;
  const auto number = static_cast<uint32_t>(std::distance(_index.tables.begin(), named));
  std::size_t count = 0;
  for (uint32_t bucket = 0; bucket < _index.buckets.size(); ++bucket) {
    for (const IndexEntry& entry : _bucket(bucket)) count += entry.table == number ? 1 : 0;
  }
  return count;
}

Table Store::_loadedTable(const std::string& table) const {
  if (!_materialised) {
    auto named = std::find(_index.tables.begin(), _index.tables.end(), table);
    if (named == _index.tables.end()) return Table();
    std::map<std::string, Table> opened =
        _openTables(static_cast<uint32_t>(std::distance(_index.tables.begin(), named)));
    return std::move(opened[table]);
  }
  auto found = _tables.find(table);
  return found == _tables.end() ? Table() : found->second;
}

std::optional<std::string> Store::get(const std::string& table, const std::string& key) {
  return _reading([&]() -> std::optional<std::string> {
    if (const PendingTable* pending = _pendingOf(table)) {
      auto changed = pending->keys.find(key);
      if (changed != pending->keys.end()) return changed->second;
      if (pending->cleared) return std::nullopt;
    }
    return _loadedValue(table, key);
  });
}

bool Store::contains(const std::string& table, const std::string& key) {
  return _reading([&] {
    if (const PendingTable* pending = _pendingOf(table)) {
      auto changed = pending->keys.find(key);
      if (changed != pending->keys.end()) return changed->second.has_value();
      if (pending->cleared) return false;
    }
    return _loadedContains(table, key);
  });
}

bool Store::hasEntries(const std::string& table) {
  return _reading([&] {
    const PendingTable* pending = _pendingOf(table);
    if (!pending) return _loadedHasEntries(table);
    for (const auto& entry : pending->keys) {
      if (entry.second) return true;
    }
    if (pending->cleared || !_loadedHasEntries(table)) return false;
    // Only erasures remain: some entry must outlive them.
    std::size_t erased = 0;
    for (const auto& entry : pending->keys) erased += _loadedContains(table, entry.first) ? 1 : 0;
    return _loadedCount(table) > erased;
  });
}

Table Store::entries(const std::string& table) {
  return _reading([&] {
    const PendingTable* pending = _pendingOf(table);
    Table result = pending && pending->cleared ? Table() : _loadedTable(table);
    if (!pending) return result;
    for (const auto& [key, value] : pending->keys) {
      auto at = result.find(key);
      if (at != result.end()) {
        wipe(at->second);
        if (!value) result.erase(at);
      }
      if (value) result[key] = *value;
    }
    return result;
  });
}

void Store::put(const std::string& table, const std::string& key, const std::string& value) {
  commit(Changes().put(table, key, value));
}

bool Store::erase(const std::string& table, const std::string& key) {
  if (!contains(table, key)) return false;
  commit(Changes().erase(table, key));
  return true;
}

void Store::commit(const Changes& changes) {
  if (changes.empty()) return;
  update([this, &changes] { _apply(changes); });
}

void Store::_apply(const Changes& changes) {
  // Collected over the content loaded; the commit writes them with it.
  for (const Changes::Step& step : changes._steps) {
    switch (step.kind) {
      case Changes::Step::Put: {
        std::optional<std::string>& value = _pending[step.table].keys[step.key];
        if (value) wipe(*value);
        value = step.value;
        break;
      }
      case Changes::Step::Erase: {
        if (!contains(step.table, step.key)) break;
        std::optional<std::string>& value = _pending[step.table].keys[step.key];
        if (value) wipe(*value);
        value.reset();
        _removed = true;
        break;
      }
      case Changes::Step::Clear: {
        if (!hasEntries(step.table) && _pending.count(step.table) == 0) break;
        _removed = _removed || hasEntries(step.table);
        PendingTable& pending = _pending[step.table];
        for (auto& entry : pending.keys) {
          if (entry.second) wipe(*entry.second);
        }
        pending.keys.clear();
        pending.cleared = true;
        break;
      }
    }
  }
  _changed = true;
  ++_version;
}

void Store::update(const std::function<void()>& activity) {
  if (_inUpdate) {
    activity();
    return;
  }
  // Every record is authenticated first: the commit seals them all again, and damage is then
  // found before the activity runs, while it can still be repaired.
  std::optional<StoreLock> lock;
  for (;;) {
    lock.emplace(_directory);
    try {
      _refresh();
      _verify();
      break;
    } catch (const DamagedStoreException&) {
      if (!_mayRepair()) throw;
    }
    lock.reset();
    _recover();
  }
  _discardPending();
  _inUpdate = true;
  _changed = false;
  _removed = false;
  // Commits what the activity changed (also when it failed) or drops it.
  auto finish = [&] {
    // The hook's changes join the commit; when it fails, nothing is committed.
    std::exception_ptr hookFailure;
    if (_changed && _beforeCommit) {
      try {
        _beforeCommit();
      } catch (...) {
        hookFailure = std::current_exception();
      }
    }
    _inUpdate = false;
    if (!_changed) {
      _discardPending();
      return;
    }
    _changed = false;
    try {
      if (hookFailure) std::rethrow_exception(hookFailure);
      _write();
    } catch (...) {
      _discardPending();
      ++_version;
      throw;
    }
  };
  try {
    activity();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void Store::_refresh() {
  // Compared a chunk at a time: a second copy of the store is read only when it changed.
  if (!_stale && FileStream::holds(path(_directory, kContentFile), _content.view(), Store::kMaxFileSize))
    return;
  _load(Files::readRegularBytes(_directory, kContentFile, Store::kMaxFileSize));
  ++_version;
}

void Store::_write() {
  // The records of the next generation: those of the content loaded that no change replaced or
  // removed, then every value the changes put.
  const HmacSha256 indexMac(_keys.index);
  std::vector<NextRecord> records;
  std::unique_ptr<AesGcm> opener;
  if (_materialised) {
    for (const auto& [name, table] : _tables) {
      const PendingTable* pending = _pendingOf(name);
      if (pending && pending->cleared) continue;
      for (const auto& [key, value] : table) {
        if (pending && pending->keys.count(key) != 0) continue;
        NextRecord record;
        record.entry.id = lookupId(indexMac, name, key);
        record.entry.length = sealedSize(key, value);
        record.table = &name;
        record.key = &key;
        record.value = &value;
        records.push_back(record);
      }
    }
  } else if (_index.entryCount > 0) {
    opener = std::make_unique<AesGcm>(_contentKeys().content);
    // The lookup ids of the keys changed, under the index key of the content loaded.
    std::vector<std::pair<LookupId, const std::string*>> changed;
    for (const auto& [name, pending] : _pending) {
      for (const auto& entry : pending.keys)
        changed.emplace_back(lookupId(*_indexMac, name, entry.first), &name);
    }
    std::sort(changed.begin(), changed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (uint32_t bucket = 0; bucket < _index.buckets.size(); ++bucket) {
      for (const IndexEntry& entry : _bucket(bucket)) {
        const std::string& name = _index.tables[entry.table];
        const PendingTable* pending = _pendingOf(name);
        if (pending && pending->cleared) continue;
        auto at = std::lower_bound(changed.begin(), changed.end(), std::make_pair(entry.id, &name),
                                   [](const auto& a, const auto& b) { return a.first < b.first; });
        if (at != changed.end() && at->first == entry.id) continue;
        NextRecord record;
        record.entry.id = entry.id;
        record.entry.length = entry.length;
        if (_legacyContent) {
          // Content of format 2 has lookup ids under the earlier index key.
          auto [key, value] = _openRecord(*opener, entry);
          wipe(value);
          record.entry.id = lookupId(indexMac, name, key);
        }
        record.table = &name;
        record.loaded = entry;
        records.push_back(record);
      }
    }
  }
  for (const auto& [name, pending] : _pending) {
    for (const auto& [key, value] : pending.keys) {
      if (!value) continue;
      NextRecord record;
      record.entry.id = lookupId(indexMac, name, key);
      record.entry.length = sealedSize(key, *value);
      record.table = &name;
      record.key = &key;
      record.value = &*value;
      records.push_back(record);
    }
  }
  const uint64_t generation = _generation + 1;
  const std::string head = layOutContent(indexMac, _descriptor, _storeId, generation, records);

  // A commit that removes a value marks the store first: until every copy is rewritten, the lock's
  // next holder finishes that (a mark left by a killed run is finished by this commit). A failure
  // before the commit took effect removes a mark made here.
  const std::string scrubMark = path(_directory, kScrubMarkName);
  const bool scrubPending = Files::kindOf(scrubMark) == Files::Kind::Regular;
  _removed = _removed || scrubPending;
  if (_removed && !scrubPending) Files::writeAtomically(_directory, kScrubMarkName, "");
  // The generation being replaced becomes the previous one first; a crash in between leaves two
  // copies of the current generation, which opens as the old state. A failure up to the rename of
  // daxo.vbx leaves the old state and throws; from the rename on, the commit has taken effect.
  MarkUntilDone madeMark(_removed && !scrubPending ? scrubMark : std::string());
  FileStream::replaceFile(_directory, kPreviousContentFile, _content.view(), false);
  {
    FileStream::Writer next(_directory, kContentFile);
    next.write(head);
    const std::string nonces = randomBytes(kNonceSize * records.size());
    AesGcm sealer(_keys.content);
    std::string large;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const NextRecord& record = records[i];
      const std::size_t padded = record.entry.length - kNonceSize - kTagSize;
      std::string plaintext =
          record.key ? encodeRecord(*record.key, *record.value, padded) : _openPadded(*opener, record.loaded);
      try {
        if (plaintext.size() != padded)
          throw DamagedStoreException(std::string("A store record changed its size: ") + kContentFile);
        const bool fits = record.entry.length <= FileStream::kChunkSize;
        if (!fits) large.assign(record.entry.length, '\0');
        unsigned char* at =
            reinterpret_cast<unsigned char*>(fits ? next.reserve(record.entry.length) : &large[0]);
        std::memcpy(at, nonces.data() + i * kNonceSize, kNonceSize);
        sealer.seal(at, recordAad(_storeId, generation, record.entry.id), bytesOf(plaintext),
                    plaintext.size(), at + kNonceSize);
        if (!fits) next.write(large);
      } catch (...) {
        wipe(plaintext);
        throw;
      }
      wipe(plaintext);
    }
    next.replace(true);
  }
  madeMark.done();
  _discardPending();
  ++_generation;
  ++_commits;
  // The new generation is read back in place of the old one, which is let go first: the object
  // never holds two. It verifies: it was sealed from records authenticated under this lock.
  _content = PosixIO::FileBytes();
  _index = ContentIndex();
  _checkedBuckets.clear();
  _recordCipher.reset();
  wipeTables(_tables);
  _materialised = false;
  _verified = false;
  try {
    _load(Files::readRegularBytes(_directory, kContentFile, Store::kMaxFileSize));
    _verified = true;
    noteVerified(_content.view());
  } catch (const DaxoException& e) {
    _stale = true;
    warn("The store was committed but could not be read back: " + e.getMessage());
  }
  // What was removed must not stay readable in the previous generation. The mark stays while a
  // backup may hold it (the storage manager's backup removes it then) or the rewrite failed.
  if (_removed) {
    try {
      if (_stale) throw DaxoException("it was not read back");
      FileStream::replaceFile(_directory, kPreviousContentFile, _content.view(), false);
      if (Files::kindOf(path(_directory, kBackupDirectoryName)) == Files::Kind::Missing)
        PosixIO::removePath(scrubMark);
    } catch (const DaxoException& e) {
      warn("The previous generation still holds removed entries: " + e.getMessage());
    }
  }
  _removed = false;
}

StoreLock::StoreLock(const std::string& directory) {
  const std::string file = path(directory, kFileName);
  // Another run may replace the lock file between the open and the lock (a repair that sets the
  // store aside): the lock then holds a file that no other run will lock, and the new one is
  // taken. Only that is a reason to try again, and only so often; a status that cannot be read is
  // a failure.
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    PosixIO::FileDescriptor fd;
    if (int error = PosixIO::openFile(file, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, fd, 0600))
      throw DaxoException("Cannot open the store lock " + file + ": " + PosixIO::describe(error));
    if (int error = PosixIO::lockExclusive(fd.get()))
      throw DaxoException("Cannot lock " + file + ": " + PosixIO::describe(error));
    struct stat locked;
    struct stat named;
    if (int error = PosixIO::statusOf(fd.get(), locked))
      throw DaxoException("Cannot read the status of the store lock " + file + ": " +
                          PosixIO::describe(error));
    const int error = PosixIO::statusOf(file, named);
    if (error != 0 && error != ENOENT)
      throw DaxoException("Cannot read the status of the store lock " + file + ": " +
                          PosixIO::describe(error));
    if (error == 0 && locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
      _fd = fd.release();
      return;
    }
  }
  throw DaxoException("The store lock " + file + " was replaced " + std::to_string(kAttempts) +
                      " times while it was being taken");
}

StoreLock::~StoreLock() {
  if (_fd >= 0) PosixIO::closeDescriptor(_fd);
}

}  // namespace Vexa
