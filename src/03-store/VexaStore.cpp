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
#include "VexaFiles.h"
#include "VexaFormat.h"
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

// The tables as a content file of format 2: the header with the buckets' hashes, its MAC, the
// entries, then one record per entry, each sealed under a fresh random nonce. Record plaintext:
// the key and the value, length-prefixed, then the padding.
std::string sealIndexedContent(const StoreKeys& keys, const std::string& descriptor,
                               const std::string& storeId, uint64_t generation,
                               const std::map<std::string, Table>& tables) {
  struct Item {
    IndexEntry entry;
    const std::string* key;
    const std::string* value;
  };
  ContentIndex index;
  index.storeId = storeId;
  index.generation = generation;
  std::vector<Item> items;
  uint64_t recordBytes = 0;
  const HmacSha256 indexMac(keys.index);
  for (const auto& [name, table] : tables) {
    if (table.empty()) continue;
    const uint32_t number = static_cast<uint32_t>(index.tables.size());
    index.tables.push_back(name);
    for (const auto& [key, value] : table) {
      const uint64_t length = uint64_t{kNonceSize} + paddedRecordSize(key, value) + kTagSize;
      recordBytes += length;
      items.push_back(Item{IndexEntry{number, lookupId(indexMac, name, key), 0, 0}, &key, &value});
      items.back().entry.length = static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
    }
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.entry.id < b.entry.id; });
  index.entryCount = static_cast<uint32_t>(std::min<std::size_t>(items.size(), UINT32_MAX));
  index.bucketBits = bucketBitsFor(items.size());
  index.recordsSize = recordBytes;
  index.buckets.resize(std::size_t{1} << index.bucketBits);
  const std::size_t start = recordsStart(index);
  const uint64_t total = start + recordBytes;
  if (total > Store::kMaxFileSize || items.size() > UINT32_MAX) {
    throw DaxoException("The store would grow to " + std::to_string(total) + " bytes, beyond the " +
                        std::to_string(Store::kMaxFileSize) + " its reader accepts");
  }
  // The entries, laid out with their records; each bucket begins at its first entry.
  std::string entries;
  entries.reserve(items.size() * kIndexEntrySize);
  std::size_t next = start;
  uint32_t bucket = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    IndexEntry& entry = items[i].entry;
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
  out.resize(static_cast<std::size_t>(total));
  const std::string nonces = randomBytes(kNonceSize * items.size());
  AesGcm gcm(keys.content);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const IndexEntry& entry = items[i].entry;
    unsigned char* at = reinterpret_cast<unsigned char*>(&out[entry.offset]);
    std::memcpy(at, nonces.data() + i * kNonceSize, kNonceSize);
    std::string plaintext =
        encodeRecord(*items[i].key, *items[i].value, entry.length - kNonceSize - kTagSize);
    try {
      gcm.seal(at, recordAad(storeId, generation, entry.id), bytesOf(plaintext), plaintext.size(),
               at + kNonceSize);
    } catch (...) {
      wipe(plaintext);
      throw;
    }
    wipe(plaintext);
  }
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
  std::string content = sealIndexedContent(keys, descriptor, storeId, 0, {});
  // The current content goes last: the other three alone are no store.
  Files::writeAtomically(directory, kDescriptorMirrorFile, descriptor);
  Files::writeAtomically(directory, kDescriptorFile, descriptor);
  Files::writeAtomically(directory, kPreviousContentFile, content);
  Files::writeAtomically(directory, kContentFile, content);
}

std::shared_ptr<Store> Store::open(const std::string& directory, const std::string& passphrase) {
  for (const char* name : kStoreFileNames) Files::removeTemporaries(directory, name);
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
    _generation = index.generation;
    _index = std::move(index);
  } else {
    throw DamagedStoreException(std::string("Unknown store format: ") + kContentFile);
  }
  _content = std::move(sealed);
  _checkedBuckets.clear();
}

const std::vector<IndexEntry>& Store::_bucket(uint32_t bucket) const {
  auto checked = _checkedBuckets.find(bucket);
  if (checked != _checkedBuckets.end()) return checked->second;
  const std::string_view bytes = _content.view();
  if (!equalConstantTime(sha256(bucketBytes(bytes, _index, bucket)),
                         std::string(_index.buckets[bucket].hash.begin(), _index.buckets[bucket].hash.end())))
    throw DamagedStoreException(std::string("Store index failed authentication: ") + kContentFile);
  try {
    return _checkedBuckets.emplace(bucket, parseBucket(bytes, _index, bucket)).first->second;
  } catch (const DamagedStoreException& e) {
    throw DamagedStoreException(e.getMessage() + ": " + kContentFile);
  }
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

std::pair<std::string, std::string> Store::_openRecord(AesGcm& gcm, const IndexEntry& entry) const {
  const unsigned char* record = reinterpret_cast<const unsigned char*>(_content.view().data()) + entry.offset;
  std::optional<std::string> plaintext = gcm.open(record, recordAad(_storeId, _index.generation, entry.id),
                                                  record + kNonceSize, entry.length - kNonceSize);
  if (!plaintext)
    throw DamagedStoreException(std::string("A store record failed authentication: ") + kContentFile);
  try {
    auto keyAndValue = decodeRecord(*plaintext);
    wipe(*plaintext);
    return keyAndValue;
  } catch (const DamagedStoreException& e) {
    wipe(*plaintext);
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

void Store::_materialise() {
  if (_materialised) return;
  std::map<std::string, Table> tables = _openTables(std::nullopt);
  wipeTables(_tables);
  _tables = std::move(tables);
  _materialised = true;
  noteVerified(_content.view());
}

void Store::verifyAll() { _materialise(); }

template <typename Read>
auto Store::_reading(Read read) -> decltype(read()) {
  try {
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
  std::swap(_materialised, fresh->_materialised);
  std::swap(_tables, fresh->_tables);
  std::swap(_index, fresh->_index);
  std::swap(_checkedBuckets, fresh->_checkedBuckets);
  ++_version;
}

std::optional<std::string> Store::get(const std::string& table, const std::string& key) {
  return _reading([&]() -> std::optional<std::string> {
    if (!_materialised) {
      const std::optional<IndexEntry> entry = _find(table, key);
      if (!entry) return std::nullopt;
      if (!_recordCipher) _recordCipher = std::make_unique<AesGcm>(_contentKeys().content);
      auto record = _openRecord(*_recordCipher, *entry);
      if (record.first != key)
        throw DamagedStoreException(std::string("A store record holds another key: ") + kContentFile);
      return std::move(record.second);
    }
    auto found = _tables.find(table);
    if (found == _tables.end()) return std::nullopt;
    auto entry = found->second.find(key);
    if (entry == found->second.end()) return std::nullopt;
    return entry->second;
  });
}

bool Store::contains(const std::string& table, const std::string& key) {
  return _reading([&] {
    if (!_materialised) return _find(table, key).has_value();
    auto found = _tables.find(table);
    return found != _tables.end() && found->second.count(key) != 0;
  });
}

bool Store::hasEntries(const std::string& table) {
  return _reading([&] {
    if (!_materialised)
      return std::find(_index.tables.begin(), _index.tables.end(), table) != _index.tables.end();
    auto found = _tables.find(table);
    return found != _tables.end() && !found->second.empty();
  });
}

Table Store::entries(const std::string& table) {
  return _reading([&] {
    if (!_materialised) {
      auto named = std::find(_index.tables.begin(), _index.tables.end(), table);
      if (named == _index.tables.end()) return Table();
      std::map<std::string, Table> opened =
          _openTables(static_cast<uint32_t>(std::distance(_index.tables.begin(), named)));
      return std::move(opened[table]);
    }
    auto found = _tables.find(table);
    return found == _tables.end() ? Table() : found->second;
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
  // A change rewrites the whole file, so it starts from every table in memory.
  _materialise();
  for (const Changes::Step& step : changes._steps) {
    switch (step.kind) {
      case Changes::Step::Put: {
        std::string& value = _tables[step.table][step.key];
        wipe(value);
        value = step.value;
        break;
      }
      case Changes::Step::Erase: {
        auto table = _tables.find(step.table);
        if (table == _tables.end()) break;
        auto entry = table->second.find(step.key);
        if (entry == table->second.end()) break;
        wipe(entry->second);
        table->second.erase(entry);
        _removed = true;
        break;
      }
      case Changes::Step::Clear: {
        auto table = _tables.find(step.table);
        if (table == _tables.end()) break;
        for (auto& entry : table->second) wipe(entry.second);
        _removed = _removed || !table->second.empty();
        table->second.clear();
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
  // Every table is read in first: the commit rewrites them all, and damage is then found before
  // the activity runs, while it can still be repaired.
  std::optional<StoreLock> lock;
  for (;;) {
    lock.emplace(_directory);
    try {
      _refresh();
      _materialise();
      break;
    } catch (const DamagedStoreException&) {
      if (!_mayRepair()) throw;
    }
    lock.reset();
    _recover();
  }
  std::map<std::string, Table> before = _tables;
  const bool materialisedBefore = _materialised;
  _inUpdate = true;
  _changed = false;
  _removed = false;
  // Commits what the activity changed (also when it failed) or puts the state back.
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
    if (!_changed) return;
    _changed = false;
    try {
      if (hookFailure) std::rethrow_exception(hookFailure);
      _write();
    } catch (...) {
      _tables.swap(before);
      _materialised = materialisedBefore;
      wipeTables(before);
      ++_version;
      throw;
    }
  };
  try {
    activity();
  } catch (...) {
    finish();
    wipeTables(before);
    throw;
  }
  finish();
  wipeTables(before);
}

void Store::_refresh() {
  PosixIO::FileBytes sealed = Files::readRegularBytes(_directory, kContentFile, Store::kMaxFileSize);
  if (sealed.view() == _content.view()) return;
  _load(std::move(sealed));
  ++_version;
}

void Store::_write() {
  for (auto table = _tables.begin(); table != _tables.end();) {
    table = table->second.empty() ? _tables.erase(table) : std::next(table);
  }
  std::string sealed = sealIndexedContent(_keys, _descriptor, _storeId, _generation + 1, _tables);
  // The generation being replaced becomes the previous one first; a crash in between leaves two
  // copies of the current generation, which opens as the old state. A failure up to the rename of
  // daxo.vbx leaves the old state and throws; from the rename on, the commit has taken effect.
  Files::writeAtomically(_directory, kPreviousContentFile, std::string(_content.view()));
  Files::commitFile(_directory, kContentFile, sealed);
  _content = PosixIO::FileBytes(sealed);
  _index = ContentIndex();
  _indexMac = std::make_unique<HmacSha256>(_keys.index);
  _recordCipher.reset();
  _legacyContent = false;
  _checkedBuckets.clear();
  ++_generation;
  ++_commits;
  noteVerified(sealed);
  // What was removed must not stay readable in the previous generation.
  if (_removed) {
    try {
      Files::writeAtomically(_directory, kPreviousContentFile, sealed);
    } catch (const DaxoException& e) {
      warn("The previous generation still holds removed entries: " + e.getMessage());
    }
  }
  _removed = false;
}

StoreLock::StoreLock(const std::string& directory) {
  std::string file = path(directory, kFileName);
  for (;;) {
    int fd = PosixIO::retryOnInterrupt(
        [&file] { return ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (fd < 0) throw DaxoException("Cannot open the store lock " + file + ": " + std::strerror(errno));
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      int error = errno;
      ::close(fd);
      throw DaxoException("Cannot lock " + file + ": " + std::strerror(error));
    }
    // The lock counts only if the name still leads to the locked file.
    struct stat locked;
    struct stat named;
    if (::fstat(fd, &locked) == 0 && ::stat(file.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino) {
      _fd = fd;
      return;
    }
    ::close(fd);
  }
}

StoreLock::~StoreLock() {
  if (_fd >= 0) ::close(_fd);
}

}  // namespace Vexa
