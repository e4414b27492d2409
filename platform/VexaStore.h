#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VexaCrypto.h"

// The encrypted store engine under the platform's services. A store is a set of named tables,
// each a map from key to bytes; a service keeps its data in a table of its own ("lockbox",
// "certificates", ...), so a service is added without changing the file format.
//
// Files, all in one directory, mode 0600:
//   daxo.vbx.FCD      descriptor: format, store id, KDF salt and a key check; written once.
//   daxo.vbx.bak.FCD  a second copy of the descriptor (nothing decrypts without the salt).
//   daxo.vbx          the current generation of the content, encrypted and authenticated.
//   daxo.vbx.bak      the generation before it, kept by every commit.
// A store opens only when all four are present, authentic and consistent. A file that fails
// authentication or has an impossible format throws DamagedStoreException; a file that cannot be
// read (permissions, a directory in the way, more than kMaxFileSize bytes) throws DaxoException.
// Every mutation is one commit: the new generation is sealed under a fresh nonce and replaces the
// file by rename, so after a crash the store holds either the old or the new state.
//
// Locking: open() expects the caller to hold the StoreLock of the directory while it reads. A
// commit takes the lock itself, only for as long as it runs: it re-reads the current generation
// (another process may have committed since), applies this object's changes on top and writes.
// The object never holds the lock between calls, so it must not be used while this process holds
// a StoreLock of its own on the directory.
namespace Vexa {

// The store file names, in the order the storage manager copies them.
extern const char* const kStoreFileNames[4];
extern const char* const kDescriptorFile;        // "daxo.vbx.FCD"
extern const char* const kDescriptorMirrorFile;  // "daxo.vbx.bak.FCD"
extern const char* const kContentFile;           // "daxo.vbx"
extern const char* const kPreviousContentFile;   // "daxo.vbx.bak"

using Table = std::map<std::string, std::string>;

// A set of changes committed together.
class Changes {
 public:
  Changes& put(const std::string& table, const std::string& key, const std::string& value);
  Changes& erase(const std::string& table, const std::string& key);
  Changes& clear(const std::string& table);
  bool empty() const { return _steps.empty(); }

 private:
  friend class Store;
  struct Step {
    enum Kind { Put, Erase, Clear } kind;
    std::string table;
    std::string key;
    std::string value;
  };
  std::vector<Step> _steps;
};

class Store {
 public:
  // Creates a new, empty store in an existing directory. Throws DaxoException when any store file
  // is already there (a damaged store is never overwritten here) or a file cannot be written.
  static void create(const std::string& directory, const std::string& passphrase);
  // True when any of the four store files exists (whatever its type).
  static bool anyFileExists(const std::string& directory);
  // Reads and authenticates all four files. Throws DaxoException naming what failed.
  static std::shared_ptr<Store> open(const std::string& directory, const std::string& passphrase);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::optional<std::string> get(const std::string& table, const std::string& key) const;
  bool contains(const std::string& table, const std::string& key) const;
  // A copy of a whole table (empty when the table has no entries).
  Table entries(const std::string& table) const;

  // Outside update(), each of these is one commit, durable on return. Inside, they change the state
  // seen through this object, and update() commits them. On an exception (DaxoException) neither
  // the files nor the state seen through this object have changed.
  void put(const std::string& table, const std::string& key, const std::string& value);
  // False (and no change) when the key was not there.
  bool erase(const std::string& table, const std::string& key);
  void commit(const Changes& changes);

  // Runs `activity` as one commit: under the store lock, the current generation is read back, the
  // activity runs on it (its reads see it, its changes are collected) and everything it changed is
  // written in one commit before the lock is released. Nested calls join the outer one. When the
  // activity throws, what it changed until then is still committed (an activity's steps before its
  // failure stay, as they did when each was committed alone) and its exception passes on. A
  // failing commit throws DaxoException and changes nothing. The activity must not wait for
  // anything outside the process (network, console) while the lock is held.
  void update(const std::function<void()>& activity);

  // The largest store file the reader accepts; a commit that would write a larger one is refused.
  static constexpr std::size_t kMaxFileSize = std::size_t{64} << 20;

  // Counts commits since the store was created.
  uint64_t generation() const { return _generation; }
  // Commits made through this object.
  uint64_t commits() const { return _commits; }
  // Changes whenever the state seen through this object changes (in this process or, seen at a
  // commit, in another one).
  uint64_t version() const { return _version; }
  const std::string& directory() const { return _directory; }

 private:
  Store(std::string directory, const StoreKeys& keys, std::string storeId);
  // Under the lock: takes the generation on disk when another process committed since.
  void _refresh();
  // Under the lock: seals the tables as the next generation and writes them.
  void _write();
  void _apply(const Changes& changes);

  std::string _directory;
  StoreKeys _keys;
  std::string _storeId;
  uint64_t _generation = 0;
  std::map<std::string, Table> _tables;
  std::string _sealedContent;  // the bytes of daxo.vbx, kept as the next daxo.vbx.bak
  uint64_t _commits = 0;
  uint64_t _version = 0;
  // Set while update() runs: the tables as read under the lock, and whether the activity changed them.
  bool _inUpdate = false;
  bool _changed = false;
};

// Encoding of the table set inside the sealed content (exposed for tests). decodeTables throws
// DaxoException on any inconsistency.
std::string encodeTables(const std::map<std::string, Table>& tables);
std::map<std::string, Table> decodeTables(const std::string& bytes);

// An exclusive advisory lock (flock) on the file "daxo.vbx.lock" in `directory`, held for the life
// of the object. Blocks until the lock is free; waits again if the file was replaced meanwhile.
// The lock belongs to this object's open file: a second StoreLock of the same process on the same
// directory waits for the first one forever, so a process holds at most one at a time.
class StoreLock {
 public:
  explicit StoreLock(const std::string& directory);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  static const char* const kFileName;

 private:
  int _fd = -1;
};

}  // namespace Vexa
