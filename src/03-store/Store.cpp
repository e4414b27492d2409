#include "Store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "FileNames.h"
#include "FileStream.h"
#include "Files.h"
#include "Format.h"
#include "PosixIO.h"
#include "StoreExceptions.h"
#include "UpgradeReader.h"
#include "Verified.h"
#include "Warnings.h"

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

static_assert(ContentWriter::kSinkChunk == FileStream::kChunkSize, "the writer's buffer holds a chunk");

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

}  // namespace

// One generation of the store as this object sees it, with the descriptor and keys it is read
// with: replaced whole by a repair.
struct Store::Generation {
  std::string descriptor;                // the bytes of daxo.vbx.FCD
  StoreKeys keys;                        // of the current format: every commit seals under them
  std::unique_ptr<HmacSha256> indexMac;  // keyed with keys.index
  std::string storeId;
  uint64_t number = 0;
  PosixIO::FileBytes file;  // the bytes of daxo.vbx, kept as the next daxo.vbx.bak
  // The same content of the current format (UpgradeReader.h) when the file is of an earlier one.
  std::string upgraded;
  ContentIndex index;                                          // of content()
  std::map<uint32_t, std::vector<IndexEntry>> checkedBuckets;  // of index
  std::unique_ptr<AesGcm> recordCipher;                        // keyed with keys.content
  // Set when a commit took effect but its file could not be read back: file and index are
  // empty, and the next read or update reads daxo.vbx first.
  bool stale = false;
  // Every record of content() was authenticated.
  bool verified = false;
  std::string_view content() const { return upgraded.empty() ? file.view() : std::string_view(upgraded); }
};

Store::Store(std::string directory, const std::string& passphrase)
    : _directory(std::move(directory)),
      _passphrase(passphrase),
      _state(std::make_unique<Generation>()),
      _current(*_state) {}

uint64_t Store::generation() const { return _current.number; }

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
  ContentWriter writer(keys, descriptor, storeId, 0);
  writer.layOut(kMaxFileSize);
  const std::string content = writer.bytes();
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
  if (parsed.format == kDescriptorFormat) checkDescriptorMac(descriptor, keys.check);
  PosixIO::FileBytes sealed = Files::readRegularBytes(directory, kContentFile, Store::kMaxFileSize);
  // The previous generation is only written here, by commits, and copied by the backup.
  const std::string previous = path(directory, kPreviousContentFile);
  if (Files::kindOf(previous) != Files::Kind::Regular)
    throw DaxoException("Cannot read " + previous + ": missing or not a regular file");
  std::shared_ptr<Store> store(new Store(directory, passphrase));
  Generation& current = store->_current;
  current.descriptor = std::move(descriptor);
  current.keys = keys;
  current.indexMac = std::make_unique<HmacSha256>(keys.index);
  current.storeId = parsed.storeId;
  store->_load(std::move(sealed));
  return store;
}

// One generation of the store as this object sees it, with the descriptor and keys it is read
// with: replaced whole by a repair.

Store::~Store() {
  _discardPending();
  wipe(_passphrase);
}

void Store::_load(PosixIO::FileBytes sealed) {
  Generation& current = _current;
  std::string upgraded;
  if (contentFormat(sealed.view(), kContentFile) != kCurrentFormat)
    upgraded = upgradeContent(sealed.view(), _passphrase, current.descriptor, current.keys);
  ContentIndex index = checkedIndex(upgraded.empty() ? sealed.view() : std::string_view(upgraded),
                                    current.storeId, *current.indexMac, current.descriptor, kContentFile);
  current.number = index.generation;
  current.index = std::move(index);
  current.file = std::move(sealed);
  current.upgraded = std::move(upgraded);
  current.checkedBuckets.clear();
  current.recordCipher.reset();
  current.stale = false;
  // The upgrade authenticated every record.
  current.verified = !current.upgraded.empty();
  if (current.verified) noteVerified(current.file.view());
}

void Store::_reloadStale() {
  _load(Files::readRegularBytes(_directory, kContentFile, Store::kMaxFileSize));
  ++_version;
}

const std::vector<IndexEntry>& Store::_bucket(uint32_t bucket) {
  auto checked = _current.checkedBuckets.find(bucket);
  if (checked != _current.checkedBuckets.end()) return checked->second;
  return _current.checkedBuckets
      .emplace(bucket, checkedBucket(_current.content(), _current.index, bucket, kContentFile))
      .first->second;
}

std::optional<IndexEntry> Store::_find(const std::string& table, const std::string& key) {
  const LookupId id = lookupId(*_current.indexMac, table, key);
  const std::vector<IndexEntry>& entries = _bucket(bucketOf(id, _current.index.bucketBits));
  auto at =
      std::lower_bound(entries.begin(), entries.end(), id,
                       [](const IndexEntry& entry, const LookupId& wanted) { return entry.id < wanted; });
  if (at == entries.end() || at->id != id) return std::nullopt;
  if (_current.index.tables[at->table] != table)
    throw DamagedStoreException(std::string("Store index files a key under another table: ") + kContentFile);
  return *at;
}

std::optional<uint32_t> Store::_tableNumber(const std::string& table) const {
  const std::vector<std::string>& tables = _current.index.tables;
  auto named = std::find(tables.begin(), tables.end(), table);
  if (named == tables.end()) return std::nullopt;
  return static_cast<uint32_t>(std::distance(tables.begin(), named));
}

AesGcm& Store::_cipher() {
  if (!_current.recordCipher) _current.recordCipher = std::make_unique<AesGcm>(_current.keys.content);
  return *_current.recordCipher;
}

std::vector<std::pair<std::string, IndexEntry>> Store::_loadedKeys(const std::string& table) {
  std::vector<std::pair<std::string, IndexEntry>> keys;
  const std::optional<uint32_t> number = _tableNumber(table);
  if (!number) return keys;
  for (uint32_t bucket = 0; bucket < _current.index.buckets.size(); ++bucket) {
    for (const IndexEntry& entry : _bucket(bucket)) {
      if (entry.table != *number) continue;
      auto [key, value] = openRecord(_cipher(), _current.content(), _current.index, entry, kContentFile);
      wipe(value);
      keys.emplace_back(std::move(key), entry);
    }
  }
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (std::adjacent_find(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first == b.first; }) != keys.end())
    throw DamagedStoreException(std::string("Store content repeats a key: ") + kContentFile);
  return keys;
}

void Store::_verify() {
  if (_current.stale) _reloadStale();
  if (_current.verified) return;
  // One record at a time: each must open, be padded as written and hold the key its lookup id
  // was made of (so no key is there twice).
  const ContentIndex& index = _current.index;
  for (uint32_t bucket = 0; bucket < index.buckets.size(); ++bucket) {
    for (const IndexEntry& entry : checkedBucket(_current.content(), index, bucket, kContentFile)) {
      auto [key, value] = openRecord(_cipher(), _current.content(), index, entry, kContentFile);
      wipe(value);
      if (lookupId(*_current.indexMac, index.tables[entry.table], key) != entry.id)
        throw DamagedStoreException(std::string("A store record holds another key: ") + kContentFile);
    }
  }
  _current.verified = true;
  noteVerified(_current.file.view());
}

void Store::verifyAll() { _verify(); }

template <typename Read>
auto Store::_reading(Read read) -> decltype(read()) {
  try {
    if (_current.stale) _reloadStale();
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
  std::swap(_current, fresh->_current);
  std::swap(_passphrase, fresh->_passphrase);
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
  std::optional<IndexEntry> entry = _find(table, key);
  if (!entry) return std::nullopt;
  auto record = openRecord(_cipher(), _current.content(), _current.index, *entry, kContentFile);
  if (record.first != key) {
    wipe(record.second);
    throw DamagedStoreException(std::string("A store record holds another key: ") + kContentFile);
  }
  return std::move(record.second);
}

bool Store::_loadedContains(const std::string& table, const std::string& key) {
  return _find(table, key).has_value();
}

std::size_t Store::_loadedCount(const std::string& table) {
  const std::optional<uint32_t> number = _tableNumber(table);
  std::size_t count = 0;
  for (uint32_t bucket = 0; number && bucket < _current.index.buckets.size(); ++bucket) {
    for (const IndexEntry& entry : _bucket(bucket)) count += entry.table == *number ? 1 : 0;
  }
  return count;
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
  Table result;
  try {
    forEach(table, [&result](const std::string& key, const std::string& value) {
      result.emplace_hint(result.end(), key, value);
    });
  } catch (...) {
    for (auto& entry : result) wipe(entry.second);
    throw;
  }
  return result;
}

void Store::forEach(const std::string& table, const Visit& visit) {
  static const std::map<std::string, std::optional<std::string>> kNone;
  _reading([&] {
    const PendingTable* pending = _pendingOf(table);
    // Every record of the table is authenticated here, before the first visit.
    const auto loaded = pending && pending->cleared ? decltype(_loadedKeys(table))() : _loadedKeys(table);
    const auto& changed = pending ? pending->keys : kNone;
    auto change = changed.begin();
    for (std::size_t i = 0; i < loaded.size() || change != changed.end();) {
      if (change == changed.end() || (i < loaded.size() && loaded[i].first < change->first)) {
        auto record =
            openRecord(_cipher(), _current.content(), _current.index, loaded[i++].second, kContentFile);
        visit(record.first, record.second);
        wipe(record.second);
        continue;
      }
      if (i < loaded.size() && loaded[i].first == change->first) ++i;
      if (change->second) visit(change->first, *change->second);
      ++change;
    }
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
  if (!_current.stale &&
      FileStream::holds(path(_directory, kContentFile), _current.file.view(), Store::kMaxFileSize))
    return;
  _load(Files::readRegularBytes(_directory, kContentFile, Store::kMaxFileSize));
  ++_version;
}

void Store::_write() {
  // The records of the next generation: those of the content loaded that no change replaced or
  // removed, then every value the changes put.
  ContentWriter writer(_current.keys, _current.descriptor, _current.storeId, _current.number + 1);
  std::vector<LookupId> changed;
  for (const auto& [name, pending] : _pending) {
    for (const auto& entry : pending.keys) changed.push_back(lookupId(*_current.indexMac, name, entry.first));
  }
  std::sort(changed.begin(), changed.end());
  for (uint32_t bucket = 0; bucket < _current.index.buckets.size(); ++bucket) {
    for (const IndexEntry& entry : _bucket(bucket)) {
      const std::string& name = _current.index.tables[entry.table];
      const PendingTable* pending = _pendingOf(name);
      if ((pending && pending->cleared) || std::binary_search(changed.begin(), changed.end(), entry.id))
        continue;
      writer.keep(name, entry);
    }
  }
  for (const auto& [name, pending] : _pending) {
    for (const auto& [key, value] : pending.keys) {
      if (value) writer.add(name, key, *value);
    }
  }
  writer.layOut(kMaxFileSize);
  _commitFiles(writer);
}

void Store::_commitFiles(ContentWriter& writer) {
  const ContentWriter::Opener open = [this](const IndexEntry& loaded) {
    return openPadded(_cipher(), _current.content(), _current.index, loaded, kContentFile);
  };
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
  FileStream::replaceFile(_directory, kPreviousContentFile, _current.file.view(), false);
  {
    FileStream::Writer next(_directory, kContentFile);
    writer.write({[&next](std::string_view bytes) { next.write(bytes); },
                  [&next](std::size_t size) { return next.reserve(size); }},
                 open);
    next.replace(true);
  }
  madeMark.done();
  _discardPending();
  ++_current.number;
  ++_commits;
  // The new generation is read back in place of the old one, which is let go first: the object
  // never holds two. It verifies: it was sealed from records authenticated under this lock.
  _current.file = PosixIO::FileBytes();
  std::string().swap(_current.upgraded);
  _current.index = ContentIndex();
  _current.checkedBuckets.clear();
  _current.verified = false;
  try {
    _load(Files::readRegularBytes(_directory, kContentFile, Store::kMaxFileSize));
    _current.verified = true;
    noteVerified(_current.file.view());
  } catch (const DaxoException& e) {
    _current.stale = true;
    warn("The store was committed but could not be read back: " + e.getMessage());
  }
  // What was removed must not stay readable in the previous generation. The mark stays while a
  // backup may hold it (the storage manager's backup removes it then) or the rewrite failed.
  if (_removed) {
    try {
      if (_current.stale) throw DaxoException("it was not read back");
      FileStream::replaceFile(_directory, kPreviousContentFile, _current.file.view(), false);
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
