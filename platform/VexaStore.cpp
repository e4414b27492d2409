/*
 * Keeps a passphrase-protected store of named key-value tables in four files: a descriptor and its
 * mirror (store id, salt, HMAC), and the current and previous sealed content generations.
 * Store::open authenticates the descriptor with the derived check key, decrypts both content files
 * and requires their generations to be equal or one apart. Each change runs through update, which
 * takes the directory's flock, reloads content another writer replaced, runs the activity, then
 * writes a new generation or restores the old tables. encodeTables defines the plaintext, which is
 * sealed under AES-GCM with the file header as associated data.
 */
#include "VexaStore.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "DaxoExceptions.h"
#include "PosixIO.h"
#include "VexaFiles.h"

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

// Descriptor: magic, format, store id, salt, then HMAC-SHA256 (check key) of everything before it.
constexpr char kDescriptorMagic[] = "VEXAFCD1";
// Content: magic, format, store id, generation, nonce (the authenticated header), then the sealed
// table set (AES-256-GCM ciphertext and tag).
constexpr char kContentMagic[] = "VEXASTR1";
constexpr uint32_t kFormat = 1;
constexpr std::size_t kMagicSize = 8;
constexpr std::size_t kStoreIdSize = 16;
// 8 magic + 4 format + 16 id + 32 salt = 60 bytes of body; the 32-byte HMAC-SHA256 brings the
// descriptor to 92 bytes.
constexpr std::size_t kDescriptorBodySize = kMagicSize + 4 + kStoreIdSize + kSaltSize;
constexpr std::size_t kDescriptorSize = kDescriptorBodySize + 32;
// 8 magic + 4 format + 16 id + 8 generation + 12 nonce = 48 bytes, all of them covered by the GCM
// tag as associated data.
constexpr std::size_t kContentHeaderSize = kMagicSize + 4 + kStoreIdSize + 8 + kNonceSize;

// Big-endian, most significant byte first: appendNumber(out, 258, 4) appends the bytes 00 00 01
// 02.
void appendNumber(std::string& out, uint64_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Reverses appendNumber; the caller has to ensure that offset + bytes lies inside the string.
uint64_t readNumber(const std::string& in, std::size_t offset, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<unsigned char>(in[offset + i]);
  return value;
}

std::string path(const std::string& directory, const char* name) { return directory + "/" + name; }

struct Descriptor {
  std::string storeId;
  std::string salt;
};

// The part the HMAC covers; storeId and salt must be 16 and 32 bytes long, because parseDescriptor
// splits the body at fixed offsets.
std::string descriptorBody(const std::string& storeId, const std::string& salt) {
  std::string body(kDescriptorMagic, kMagicSize);
  appendNumber(body, kFormat, 4);
  return body + storeId + salt;
}

// Checks only size, magic and format; the salt read here is needed to derive the keys, and only
// checkDescriptor authenticates the bytes afterwards.
Descriptor parseDescriptor(const std::string& bytes, const std::string& name) {
  if (bytes.size() != kDescriptorSize || bytes.compare(0, kMagicSize, kDescriptorMagic) != 0) {
    throw DamagedStoreException("Not a store descriptor: " + name);
  }
  if (readNumber(bytes, kMagicSize, 4) != kFormat)
    throw DamagedStoreException("Unknown store format: " + name);
  return Descriptor{bytes.substr(kMagicSize + 4, kStoreIdSize),
                    bytes.substr(kMagicSize + 4 + kStoreIdSize, kSaltSize)};
}

void checkDescriptor(const std::string& bytes, const StoreKeys& keys) {
  // A wrong passphrase yields another check key and so another MAC, which cannot be told apart
  // from a damaged descriptor; hence the one message for both.
  std::string mac = hmacSha256(keys.check, bytes.substr(0, kDescriptorBodySize));
  if (!equalConstantTime(mac, bytes.substr(kDescriptorBodySize))) {
    throw DamagedStoreException("The passphrase does not open the store, or its descriptor is damaged");
  }
}

std::string sealContent(const StoreKeys& keys, const std::string& storeId, uint64_t generation,
                        const std::map<std::string, Table>& tables) {
  std::string header(kContentMagic, kMagicSize);
  appendNumber(header, kFormat, 4);
  header += storeId;
  appendNumber(header, generation, 8);
  // A fresh random nonce for every seal, because GCM must not reuse a nonce under the same key.
  std::string nonce = randomBytes(kNonceSize);
  header += nonce;
  std::string plaintext = encodeTables(tables);
  // The header is the associated data, so changing the generation, id or nonce, or moving a header
  // onto other ciphertext, fails authentication.
  std::string sealed = header + sealAesGcm(keys.content, nonce, header, plaintext);
  wipe(plaintext);
  return sealed;
}

struct Content {
  uint64_t generation;
  std::map<std::string, Table> tables;
};

Content openContent(const std::string& bytes, const StoreKeys& keys, const std::string& storeId,
                    const std::string& name) {
  // A header plus a tag at least; the smallest valid file, an empty table set, is 48 + 4 + 16 = 68
  // bytes.
  if (bytes.size() < kContentHeaderSize + kTagSize || bytes.compare(0, kMagicSize, kContentMagic) != 0) {
    throw DamagedStoreException("Not a store content file: " + name);
  }
  if (readNumber(bytes, kMagicSize, 4) != kFormat)
    throw DamagedStoreException("Unknown store format: " + name);
  // Checked before decryption for a clearer message; since the id is part of the associated data,
  // authentication would reject it anyway.
  if (bytes.compare(kMagicSize + 4, kStoreIdSize, storeId) != 0) {
    throw DamagedStoreException("Content of another store: " + name);
  }
  std::string header = bytes.substr(0, kContentHeaderSize);
  std::string nonce = header.substr(kContentHeaderSize - kNonceSize);
  std::optional<std::string> plaintext =
      openAesGcm(keys.content, nonce, header, bytes.substr(kContentHeaderSize));
  if (!plaintext) throw DamagedStoreException("Store content failed authentication: " + name);
  // The generation is read from the header, which is trusted only because the tag has just covered
  // it.
  Content content{readNumber(bytes, kMagicSize + 4 + kStoreIdSize, 8), decodeTables(*plaintext)};
  wipe(*plaintext);
  return content;
}

// Reads length-prefixed items out of a decoded table set.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : _bytes(bytes) {}
  uint32_t number() {
    need(4);
    uint32_t value = static_cast<uint32_t>(readNumber(_bytes, _offset, 4));
    _offset += 4;
    return value;
  }
  std::string text() {
    uint32_t length = number();
    need(length);
    std::string value = _bytes.substr(_offset, length);
    _offset += length;
    return value;
  }
  // decodeTables uses this to reject bytes left over after the last table.
  bool atEnd() const { return _offset == _bytes.size(); }

 private:
  // Written as size - offset < count, which cannot overflow, because _offset never passes the
  // size.
  void need(std::size_t count) const {
    if (_bytes.size() - _offset < count) throw DamagedStoreException("Store content is truncated");
  }
  const std::string& _bytes;
  std::size_t _offset = 0;
};

void appendText(std::string& out, const std::string& text) {
  appendNumber(out, text.size(), 4);
  out += text;
}

}  // namespace

// Layout: the count of non-empty tables, then for each table its name, its entry count, and each
// key and value, with every string carrying a 4-byte length. One table "t" holding "k" -> "v"
// encodes to 4 + 5 + 4 + 5 + 5 = 23 bytes. std::map order makes the bytes the same for the same
// tables, and empty tables are left out so decodeTables can reject them.
std::string encodeTables(const std::map<std::string, Table>& tables) {
  std::string out;
  std::size_t nonEmpty = 0;
  for (const auto& table : tables) nonEmpty += table.second.empty() ? 0 : 1;
  appendNumber(out, nonEmpty, 4);
  for (const auto& table : tables) {
    if (table.second.empty()) continue;
    appendText(out, table.first);
    appendNumber(out, table.second.size(), 4);
    for (const auto& entry : table.second) {
      appendText(out, entry.first);
      appendText(out, entry.second);
    }
  }
  return out;
}

std::map<std::string, Table> decodeTables(const std::string& bytes) {
  Reader reader(bytes);
  std::map<std::string, Table> tables;
  for (uint32_t tableCount = reader.number(); tableCount > 0; --tableCount) {
    std::string name = reader.text();
    // operator[] creates the table; a non-empty one means the name appeared before, which works
    // because an empty table is refused below.
    Table& table = tables[name];
    if (!table.empty()) throw DamagedStoreException("Store content repeats a table");
    uint32_t entryCount = reader.number();
    if (entryCount == 0) throw DamagedStoreException("Store content holds an empty table");
    for (; entryCount > 0; --entryCount) {
      std::string key = reader.text();
      // The key is read into a local first, so the two text() calls run in order; emplace refuses
      // a key that is already present.
      if (!table.emplace(key, reader.text()).second)
        throw DamagedStoreException("Store content repeats a key");
    }
  }
  if (!reader.atEnd()) throw DamagedStoreException("Store content has trailing bytes");
  return tables;
}

// Only records the step; _apply carries the steps out in the order given.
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

// Any of the four names counts, so a store left half created also blocks create.
bool Store::anyFileExists(const std::string& directory) {
  for (const char* name : kStoreFileNames) {
    if (Files::kindOf(path(directory, name)) != Files::Kind::Missing) return true;
  }
  return false;
}

void Store::create(const std::string& directory, const std::string& passphrase) {
  if (anyFileExists(directory))
    throw DaxoException("A store already exists, complete or not, in " + directory);
  // A new id and salt for every store, so two stores never share keys, even under the same
  // passphrase.
  std::string storeId = randomBytes(kStoreIdSize);
  std::string salt = randomBytes(kSaltSize);
  StoreKeys keys = deriveKeys(passphrase, salt);
  std::string body = descriptorBody(storeId, salt);
  std::string descriptor = body + hmacSha256(keys.check, body);
  // Generation 0 with no tables; the same bytes become both current and previous, which open
  // accepts as equal generations.
  std::string content = sealContent(keys, storeId, 0, {});
  // The current content goes last: the other three alone are no store.
  Files::writeAtomically(directory, kDescriptorMirrorFile, descriptor);
  Files::writeAtomically(directory, kDescriptorFile, descriptor);
  Files::writeAtomically(directory, kPreviousContentFile, content);
  Files::writeAtomically(directory, kContentFile, content);
}

std::shared_ptr<Store> Store::open(const std::string& directory, const std::string& passphrase) {
  for (const char* name : kStoreFileNames) Files::removeTemporaries(directory, name);
  std::string descriptor = Files::readRegularFile(directory, kDescriptorFile, Store::kMaxFileSize);
  Descriptor parsed = parseDescriptor(descriptor, kDescriptorFile);
  StoreKeys keys = deriveKeys(passphrase, parsed.salt);
  checkDescriptor(descriptor, keys);
  // The mirror must match byte for byte, and it is compared only after the primary descriptor
  // authenticated.
  if (Files::readRegularFile(directory, kDescriptorMirrorFile, Store::kMaxFileSize) != descriptor) {
    throw DamagedStoreException(std::string("The descriptor copies differ: ") + kDescriptorMirrorFile);
  }
  std::string sealed = Files::readRegularFile(directory, kContentFile, Store::kMaxFileSize);
  Content current = openContent(sealed, keys, parsed.storeId, kContentFile);
  // The previous generation must also authenticate under the same keys and store id, or open
  // fails.
  Content previous = openContent(Files::readRegularFile(directory, kPreviousContentFile, Store::kMaxFileSize),
                                 keys, parsed.storeId, kPreviousContentFile);
  // A commit writes the previous generation first, so it is the current one or the one before.
  if (previous.generation != current.generation && previous.generation + 1 != current.generation) {
    throw DamagedStoreException("The store generations do not match");
  }
  // _sealedContent keeps the exact bytes of the current file: _refresh compares against them to
  // notice another writer, and _write puts them into the previous slot.
  std::shared_ptr<Store> store(new Store(directory, keys, parsed.storeId));
  store->_generation = current.generation;
  store->_tables = std::move(current.tables);
  store->_sealedContent = std::move(sealed);
  return store;
}

Store::Store(std::string directory, const StoreKeys& keys, std::string storeId)
    : _directory(std::move(directory)), _keys(keys), _storeId(std::move(storeId)) {}

// Only the values are wiped; keys and table names are left as they are.
Store::~Store() {
  for (auto& table : _tables) {
    for (auto& entry : table.second) wipe(entry.second);
  }
}

std::optional<std::string> Store::get(const std::string& table, const std::string& key) const {
  auto found = _tables.find(table);
  if (found == _tables.end()) return std::nullopt;
  auto entry = found->second.find(key);
  if (entry == found->second.end()) return std::nullopt;
  // Returns a copy of the value; nothing here touches the files.
  return entry->second;
}

bool Store::contains(const std::string& table, const std::string& key) const {
  auto found = _tables.find(table);
  return found != _tables.end() && found->second.count(key) != 0;
}

Table Store::entries(const std::string& table) const {
  auto found = _tables.find(table);
  return found == _tables.end() ? Table() : found->second;
}

// Each put is its own commit, with a locked refresh and a rewrite of the content file.
void Store::put(const std::string& table, const std::string& key, const std::string& value) {
  commit(Changes().put(table, key, value));
}

bool Store::erase(const std::string& table, const std::string& key) {
  // Checked against the cached state before locking, so a missing key causes no write; if the key
  // is gone after the locked refresh, the Erase step does nothing.
  if (!contains(table, key)) return false;
  commit(Changes().erase(table, key));
  return true;
}

void Store::commit(const Changes& changes) {
  // An empty change set takes no lock and writes nothing.
  if (changes.empty()) return;
  // update refreshes under the lock before _apply runs, so the steps act on the newest committed
  // state.
  update([this, &changes] { _apply(changes); });
}

void Store::_apply(const Changes& changes) {
  for (const Changes::Step& step : changes._steps) {
    switch (step.kind) {
      case Changes::Step::Put: {
        // operator[] creates the table and the key as needed; the old value is wiped before the
        // new one is copied in.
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
        break;
      }
      case Changes::Step::Clear: {
        auto table = _tables.find(step.table);
        if (table == _tables.end()) break;
        for (auto& entry : table->second) wipe(entry.second);
        // The cleared table stays in the map as an empty one; _write drops it before sealing.
        table->second.clear();
        break;
      }
    }
  }
  // _changed tells update that a write is due; _version is raised on every in-memory change.
  _changed = true;
  ++_version;
}

namespace {

void wipeTables(std::map<std::string, Table>& tables) {
  for (auto& table : tables) {
    for (auto& entry : table.second) wipe(entry.second);
  }
  tables.clear();
}

}  // namespace

void Store::update(const std::function<void()>& activity) {
  // A nested call joins the outer update: it runs at once, and the outer call writes.
  if (_inUpdate) {
    activity();
    return;
  }
  // The lock is held until update returns, so the refresh, the activity and the write see no other
  // writer in between.
  StoreLock lock(_directory);
  _refresh();
  // A copy of the tables to put back if the write fails.
  std::map<std::string, Table> before = _tables;
  _inUpdate = true;
  _changed = false;
  // Commits what the activity changed (also when it failed) or puts the state back.
  auto finish = [&] {
    // Reset before writing, so a failed write still leaves the store ready for a new update.
    _inUpdate = false;
    if (!_changed) return;
    _changed = false;
    try {
      _write();
    } catch (...) {
      // Restores the tables from before the activity, so memory again matches _sealedContent,
      // which _write left untouched on failure.
      _tables.swap(before);
      wipeTables(before);
      ++_version;
      throw;
    }
  };
  try {
    activity();
  } catch (...) {
    // The activity's changes are written even though it threw; if that write fails too, the
    // write's exception is the one that leaves.
    finish();
    wipeTables(before);
    throw;
  }
  finish();
  wipeTables(before);
}

void Store::_refresh() {
  std::string sealed = Files::readRegularFile(_directory, kContentFile, Store::kMaxFileSize);
  // The same bytes mean no other process committed, so nothing is decrypted.
  if (sealed == _sealedContent) return;
  Content current = openContent(sealed, _keys, _storeId, kContentFile);
  wipeTables(_tables);
  _tables = std::move(current.tables);
  _generation = current.generation;
  _sealedContent = std::move(sealed);
  ++_version;
}

void Store::_write() {
  // Empty tables are dropped, matching what encodeTables leaves out.
  for (auto table = _tables.begin(); table != _tables.end();) {
    table = table->second.empty() ? _tables.erase(table) : std::next(table);
  }
  std::string sealed = sealContent(_keys, _storeId, _generation + 1, _tables);
  // Checked before anything is written, so no commit can produce a file that open and _refresh
  // would refuse as too large.
  if (sealed.size() > Store::kMaxFileSize) {
    throw DaxoException("The store would grow to " + std::to_string(sealed.size()) + " bytes, beyond the " +
                        std::to_string(Store::kMaxFileSize) + " its reader accepts");
  }
  // The generation being replaced becomes the previous one first; a crash in between leaves two
  // copies of the current generation, which opens as the old state.
  Files::writeAtomically(_directory, kPreviousContentFile, _sealedContent);
  // Memory moves forward only after both writes succeeded, so after a failure _generation and
  // _sealedContent still match the current file on disk.
  Files::writeAtomically(_directory, kContentFile, sealed);
  _sealedContent = std::move(sealed);
  ++_generation;
  ++_commits;
}

StoreLock::StoreLock(const std::string& directory) {
  std::string file = path(directory, kFileName);
  for (;;) {
    int fd = PosixIO::retryOnInterrupt(
        [&file] { return ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (fd < 0) throw DaxoException("Cannot open the store lock " + file + ": " + std::strerror(errno));
    int rc;
    do {
      // Blocks until the exclusive lock is granted, retrying when a signal interrupts the wait.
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
    // If the name was unlinked or replaced between open and flock, the lock sits on a file no one
    // else will open; the loop closes it and tries the current file.
    if (::fstat(fd, &locked) == 0 && ::stat(file.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino) {
      _fd = fd;
      return;
    }
    ::close(fd);
  }
}

StoreLock::~StoreLock() {
  // Closing the descriptor releases the flock.
  if (_fd >= 0) ::close(_fd);
}

}  // namespace Vexa
