#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Store.h"

// The life cycle of a store's files: the one owner of the store directory and its backup. It says
// whether a store is there to open, repairs a damaged or missing one from a backup that verifies
// (or, when there is none, keeps the damaged files aside and starts a new store), and writes the
// backup of a store this process verified. The caller decides what to tell the user from the
// Report it returns.
//
// Kill safety: a repair never changes the backup, and writes the restored copies beside the store
// files before it renames them over them; a damaged file is kept aside as a second link just before
// its restored copy takes its name, so no instant leaves a store file missing. A mark present during
// the renames makes the next run finish the restore. So a run killed at any instant of a repair
// leaves a state from which the next run ends with all the backup's data.
namespace Vexa {

namespace Files {
enum class Kind;
struct Census;
}  // namespace Files

// What a repair did.
struct Report {
  bool restored = false;                // the backup took the place of the store
  bool lastResort = false;              // neither the store nor a backup verified: a new empty store
  bool newStoreBesideSetAside = false;  // the store files were gone, set-aside files are kept
  std::vector<std::string> setAside;    // the paths kept aside by this repair
  bool any() const { return restored || lastResort || newStoreBesideSetAside; }
};

class LifeCycle {
 public:
  using Passphrase = std::function<std::string()>;
  // Makes a new empty store in the store directory (its files are all missing when called).
  using Create = std::function<void()>;

  LifeCycle(std::string storeDirectory, Passphrase passphrase, Create create);
  ~LifeCycle();

  // Checks the store directory and those above it (DirectoryCheck.h), then creates the
  // missing ones private. Throws StoreRefusedException (nothing read or written) or DaxoException.
  void prepareDirectory() const;
  std::unique_ptr<StoreLock> lock() const;

  // The states of the store's life cycle. inspect() tells Ready (the four files are there to open),
  // FirstRun (none is there, and neither a complete backup nor a set-aside file) or Repair
  // (anything else); repair() then enters Restore (from a backup that verifies), FirstRun (the
  // store files are all gone, with no backup: a new store beside what was kept aside) or
  // LastResort (a new empty store in place of one no backup could repair).
  enum class State { Ready, FirstRun, Repair, Restore, LastResort };
  // Under the lock, with one listing of the store directory (which also removes the temporary files
  // of the store's file set that a killed run left). Throws StoreRefusedException when something
  // other than a regular file is at a store file's name.
  State inspect() const;

  // Under the lock: repairs the store after damage found on open, or by a read (`onRead`: then a
  // store that verifies now, repaired by another run meanwhile, is left alone). A backup that
  // cannot be read for a reason other than damage throws StoreRefusedException before anything
  // is moved.
  Report repair(bool onRead);

  // Under the lock: what a last resort did that the user was not told yet (a run ended between
  // its first change and the end of its announcement), or none.
  std::optional<Report> pendingAnnouncement() const;
  // Under the lock: the last resort's announcement was written; its mark goes.
  void announced() const;

  // Under the lock: makes a new store (its files are all missing), with a backup at once when
  // `withBackup`.
  void createStore(bool withBackup);

  // Under the lock: the template's files and the lockbox flag, for a new store.
  void seed(const std::string& templateDirectory) const;

  // The backup is complete and not older than the store (by size and time; reads no content).
  bool backupIsCurrent() const;
  // Takes the lock and backs up the store once every record of its content is known to verify
  // (verifying it first when this process has not); a store that does not verify is not copied
  // (a warning, not a failure: the backup there stays).
  // A damaged backup is kept aside once (or removed, with `discardDamaged`) before it is replaced.
  // Throws DaxoException.
  void backup(bool discardDamaged);

  // Under the lock: finishes what a commit that removed or replaced a value left undone (a run
  // killed before every copy was rewritten): daxo.vbx.bak becomes a copy of daxo.vbx, then the
  // backup is brought up to date. Does nothing (one stat) when no such commit is pending.
  void finishScrub();

  // The sets of damaged files kept; removes them all.
  std::size_t setAsideSets() const;
  void removeSetAside() const;

  const std::string& directory() const { return _directory; }
  std::string backupDirectory() const;

 private:
  enum class BackupState { Verified, Absent, Damaged };
  // Reads and verifies the backup. Throws StoreRefusedException for what is not damage.
  BackupState _assessBackup() const;
  // Whether the complete backup is one of the store whose descriptors are `store` and verifies.
  // `store`: the store's two descriptors.
  BackupState _assessBackupAgainst(const std::pair<std::string, std::string>& store) const;
  void _restore(const std::string& stamp);
  Report _lastResort();
  // Does what `state` needs (Restore, FirstRun or LastResort), from the census `found`.
  Report _enter(State state, const Files::Census& found);
  // Keeps the backup aside (under `stamp`, the set of the store's files kept with it, or a new one)
  // or, with `discard`, removes it.
  void _setAsideBackup(bool discard, const std::string& stamp = std::string()) const;
  // backup() under the lock.
  void _backUp(bool discardDamaged);
  void _removeScrubMark() const;
  // daxo.vbx.bak becomes a copy of daxo.vbx (unless it is one already).
  void _rewritePrevious() const;
  std::string _path(const char* name) const;
  // Throws StoreRefusedException unless the backup directory is missing or private (not a link).
  void _checkBackupDirectory() const;

  // What is at a name of the store's file set: as the last census found it while nothing changed
  // since, else looked at now.
  Files::Kind _kindOf(const char* name) const;

  std::string _directory;
  Passphrase _passphrase;
  Create _create;
  // The census inspect() took, until this object changes a file.
  mutable std::unique_ptr<Files::Census> _census;
};

}  // namespace Vexa
