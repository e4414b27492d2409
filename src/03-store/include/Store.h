#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Crypto.h"
#include "PosixIO.h"

// The encrypted store engine under the platform's services. A store is a set of named tables,
// each a map from key to bytes; a service keeps its data in a table of its own ("lockbox",
// "certificates", ...), so a service is added without changing the file format.
//
// Files, all in one directory, mode 0600:
//   daxo.vbx.FCD      descriptor: format, store id, KDF salt and a key check; written once.
//   daxo.vbx.bak.FCD  a second copy of the descriptor (nothing decrypts without the salt).
//   daxo.vbx          the current generation of the content (Format.h): an authenticated
//                     index, then every entry sealed alone, bound to its entry, generation and store.
//   daxo.vbx.bak      the generation before it, written first by every commit; copied by the
//                     storage manager's backup, never read by the engine.
// A store opens only when all four are present, the descriptors authentic and the same, and the
// header of daxo.vbx (which holds the hashes of the index's buckets) authentic and consistent.
// Opening decrypts no entry: a read checks the bucket and decrypts the records it needs (one for
// get(), a table's for entries()), so its cost does not grow with the store. Damage is found where
// it is:
//   - a descriptor or header that fails authentication or has an impossible format (a truncated
//     daxo.vbx included) throws DamagedStoreException from open();
//   - an index entry or record that fails authentication is found by the read that needs it, and
//     by every commit (which authenticates every record first, one at a time). Never a wrong value: with a
//     repair function set (setRepair), the store is repaired once (the storage manager restores its backup,
//     as it does for damage found on open), opened again and the read or commit retried; without one, or when
//     the repaired store is damaged too, DamagedStoreException passes to the caller, and the services report
//     it as a failure of that call.
// A file that cannot be read (permissions, a directory in the way, more than kMaxFileSize bytes)
// throws DaxoException; a descriptor or content of a format newer than this build reads throws
// NewerStoreFormatException, which is not damage either. Content of the formats before (1 and 2,
// under a descriptor of format 1) opens through the upgrade reader (UpgradeReader.h), which
// authenticates all of it and hands it over in the current format; the next commit writes that
// and keeps the descriptor.
// Every mutation is one commit: the whole new generation is sealed under fresh nonces and replaces
// the file by rename, so after a crash the store holds either the old or the new state. Decrypted
// values are wiped when this object lets go of them.
//
// Memory: the object holds the bytes of daxo.vbx and, during update(), the changes not yet written
// over them. A commit seals the next generation record by record from those bytes and the changes
// into the new file through a buffer of bounded size, so that no second copy of the store, sealed
// or decrypted, is ever held whole (content of an earlier format is also held upgraded, sealed).
//
// Locking: open() expects the caller to hold the StoreLock of the directory while it reads. A
// commit takes the lock itself, only for as long as it runs: it re-reads the current generation
// (another process may have committed since), applies this object's changes on top and writes.
// The object never holds the lock between calls, so it must not be used while this process holds
// a StoreLock of its own on the directory.
namespace Vexa {

// A table of the store: its keys and their values.
using Table = std::map<std::string, std::string>;

// Of the format module, private to the store.
struct IndexEntry;
struct ContentIndex;
class ContentWriter;

// The store file names, in the order the storage manager copies them.
extern const char* const kStoreFileNames[4];
extern const char* const kDescriptorFile;        // "daxo.vbx.FCD"
extern const char* const kDescriptorMirrorFile;  // "daxo.vbx.bak.FCD"
extern const char* const kContentFile;           // "daxo.vbx"
extern const char* const kPreviousContentFile;   // "daxo.vbx.bak"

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
  // Reads the descriptors and the current generation and authenticates the descriptors and its
  // header; decrypts nothing. Throws DaxoException naming what failed. (Temporary files a killed
  // writer left are the storage manager's to remove: Files::census.)
  static std::shared_ptr<Store> open(const std::string& directory, const std::string& passphrase);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Reads decrypt what they return; see above for damage.
  std::optional<std::string> get(const std::string& table, const std::string& key);
  bool contains(const std::string& table, const std::string& key);
  // A copy of a whole table (empty when the table has no entries).
  Table entries(const std::string& table);
  // Passes each entry of a table to `visit` in order of key, decrypting one record at a time, so
  // the table is never held whole. Damage is found (and repaired) before the first call.
  using Visit = std::function<void(const std::string& key, const std::string& value)>;
  void forEach(const std::string& table, const Visit& visit);
  // Whether a table has entries; decrypts nothing.
  bool hasEntries(const std::string& table);

  // Authenticates every record, one at a time (keeps none decrypted); damage throws
  // DamagedStoreException, and no repair is tried.
  void verifyAll();

  // Repairs the store files once damage was found past the open; called without the store lock,
  // at most once in the life of this object. Returns the passphrase that opens the repaired
  // store. Whatever it throws passes to the read or commit that found the damage.
  using Repair = std::function<std::string()>;
  void setRepair(Repair repair) { _repair = std::move(repair); }

  // Runs at the end of every commit that changes something, under its lock, before it writes:
  // its reads see the changed state and its changes join the commit (a table derived from
  // another is kept this way). When it throws, the commit writes nothing and its exception passes.
  void setBeforeCommit(std::function<void()> hook) { _beforeCommit = std::move(hook); }

  // Outside update(), each of these is one commit, durable on return. Inside, they change the state
  // seen through this object, and update() commits them. On an exception (DaxoException) neither
  // daxo.vbx nor the state seen through this object have changed; daxo.vbx.bak, which a commit
  // writes first, may already hold a copy of the current generation in place of the one before.
  void put(const std::string& table, const std::string& key, const std::string& value);
  // False (and no change) when the key was not there.
  bool erase(const std::string& table, const std::string& key);
  void commit(const Changes& changes);

  // Runs `activity` as one commit: under the store lock, the current generation is read back and
  // every record authenticated (damage found then is repaired before the activity starts), the activity runs
  // on it (its reads see it, its changes are collected) and everything it changed is written in one commit
  // before the lock is released. Nested calls join the outer one. When the activity throws, what it changed
  // until then is still committed (an activity's steps before its failure stay, as they did when each was
  // committed alone) and its exception passes on. A failing commit throws DaxoException and leaves daxo.vbx
  // as it was (daxo.vbx.bak as it was, or a copy of daxo.vbx).
  // The activity must not wait for anything outside the process (network, console) while the lock is held.
  void update(const std::function<void()>& activity);

  // The largest store file the reader accepts; a commit that would write a larger one is refused.
  static constexpr std::size_t kMaxFileSize = std::size_t{64} << 20;

  // Counts commits since the store was created.
  uint64_t generation() const;
  // Commits made through this object.
  uint64_t commits() const { return _commits; }
  // Changes whenever the state seen through this object changes (in this process or, seen at a
  // commit or a repair, in another one).
  uint64_t version() const { return _version; }
  const std::string& directory() const { return _directory; }

 private:
  // The changes of the running update() to one table, not yet written.
  struct PendingTable {
    bool cleared = false;                                    // every entry of the content loaded is gone
    std::map<std::string, std::optional<std::string>> keys;  // a new value, or none: erased
  };

  // One generation of the store as this object sees it, with the descriptor and keys it is read
  // with: replaced whole by a repair.
  struct Generation;

  Store(std::string directory, const std::string& passphrase);
  // Under the lock: takes the generation on disk when another process committed since.
  void _refresh();
  // Takes `sealed` (the bytes of daxo.vbx) as the current generation once it checks out.
  void _load(PosixIO::FileBytes sealed);
  // Reads daxo.vbx again after a commit whose reload failed.
  void _reloadStale();
  // Under the lock: seals the loaded content with the pending changes as the next generation and
  // writes it.
  void _write();
  // Writes the next generation laid out by `writer` (the previous one first) and reads it back.
  void _commitFiles(ContentWriter& writer);
  void _apply(const Changes& changes);
  void _discardPending();
  const PendingTable* _pendingOf(const std::string& table) const;
  // Authenticates every record of the content loaded (once per content).
  void _verify();
  // The entries of one bucket of the index once its hash checks out, kept (once per bucket).
  const std::vector<IndexEntry>& _bucket(uint32_t bucket);
  // The index entry of a key.
  std::optional<IndexEntry> _find(const std::string& table, const std::string& key);
  // The number of a table in the index.
  std::optional<uint32_t> _tableNumber(const std::string& table) const;
  AesGcm& _cipher();
  // The keys of a table's records in the content loaded, in order, each with its entry.
  std::vector<std::pair<std::string, IndexEntry>> _loadedKeys(const std::string& table);
  // Reads of the content loaded, without the pending changes.
  std::optional<std::string> _loadedValue(const std::string& table, const std::string& key);
  bool _loadedContains(const std::string& table, const std::string& key);
  bool _loadedHasEntries(const std::string& table) const { return _tableNumber(table).has_value(); }
  std::size_t _loadedCount(const std::string& table);
  // Runs `read`; after damage, repairs, reopens and runs it once more.
  template <typename Read>
  auto _reading(Read read) -> decltype(read());
  // Whether damage found now may be repaired.
  bool _mayRepair() const { return _repair && !_repaired && !_inUpdate; }
  // Repairs the files and takes the state of the store opened afresh.
  void _recover();

  std::string _directory;
  std::string _passphrase;  // wiped on destruction; reads the formats before
  std::unique_ptr<Generation> _state;
  Generation& _current;  // *_state
  // The changes of the running update() over the content loaded; reads see them.
  std::map<std::string, PendingTable> _pending;
  uint64_t _commits = 0;
  uint64_t _version = 0;
  // Set while update() runs, with whether the activity changed something.
  bool _inUpdate = false;
  bool _changed = false;
  // Set when a change of the running update() removed an entry.
  bool _removed = false;
  Repair _repair;
  bool _repaired = false;
  std::function<void()> _beforeCommit;
};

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
