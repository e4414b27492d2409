#include "LifeCycle.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "BackupWriter.h"
#include "Crypto.h"
#include "DirectoryCheck.h"
#include "FileNames.h"
#include "FileStream.h"
#include "Files.h"
#include "PosixIO.h"
#include "SetAside.h"
#include "StoreExceptions.h"
#include "Verified.h"
#include "Warnings.h"

namespace Vexa {

namespace {

using Daxo::EXCEPTIONS::DamagedStoreException;
using Daxo::EXCEPTIONS::DaxoException;
using Daxo::EXCEPTIONS::StoreRefusedException;

std::string join(const std::string& directory, const std::string& name) { return directory + "/" + name; }

// The passphrase, wiped when it goes.
class Secret {
 public:
  explicit Secret(std::string text) : _text(std::move(text)) {}
  ~Secret() { wipe(_text); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  const std::string& text() const { return _text; }

 private:
  std::string _text;
};

// Opens the store in `directory` and authenticates every record. A failure to read that is not
// damage becomes StoreRefusedException.
void verifyStore(const std::string& directory, const std::string& passphrase) {
  try {
    Store::open(directory, passphrase)->verifyAll();
  } catch (const DamagedStoreException&) {
    throw;
  } catch (const StoreRefusedException&) {
    throw;
  } catch (const DaxoException& e) {
    throw StoreRefusedException(e.getMessage());
  }
}

// The two descriptors of a store: small, read whole.
std::pair<std::string, std::string> descriptorsOf(const std::string& directory) {
  return {Files::readRegularFile(directory, kDescriptorFile, Store::kMaxFileSize),
          Files::readRegularFile(directory, kDescriptorMirrorFile, Store::kMaxFileSize)};
}

// The emptied mark's list of stamps is short; a longer one is started anew.
constexpr std::size_t kMaxMarkSize = 4096;

void refuseOther(const std::string& path) {
  throw StoreRefusedException("Cannot use " + path + ": not a regular file");
}

}  // namespace

LifeCycle::LifeCycle(std::string storeDirectory, Passphrase passphrase, Create create)
    : _directory(std::move(storeDirectory)), _passphrase(std::move(passphrase)), _create(std::move(create)) {}

LifeCycle::~LifeCycle() = default;

std::string LifeCycle::_path(const char* name) const { return join(_directory, name); }

std::string LifeCycle::backupDirectory() const { return _path(kBackupDirectoryName); }

void LifeCycle::prepareDirectory() const {
  const DirectoryOwner owner = currentDirectoryOwner();
  checkStoreDirectory(_directory, owner);
  // A store directory that is there (the walk has judged it) needs nothing made: the walk is not
  // run again.
  struct stat info;
  if (PosixIO::statusOf(_directory, info, false) == 0 && S_ISDIR(info.st_mode)) {
    _checkBackupDirectory();
    return;
  }
  std::string refused;
  if (int error = PosixIO::makePrivateDirectories(_directory, &refused)) {
    if (error == PosixIO::kNotPrivate)
      throw StoreRefusedException("Refusing to create " + _directory + ": " + refused);
    throw DaxoException("Cannot create " + _directory + ": " + PosixIO::describe(error));
  }
  // What was created is the user's and private; the check also sees a directory swapped meanwhile.
  checkStoreDirectory(_directory, owner);
  _checkBackupDirectory();
}

void LifeCycle::_checkBackupDirectory() const {
  const std::string backup = backupDirectory();
  struct stat info;
  const int error = PosixIO::statusOf(backup, info, false);
  if (error == ENOENT) return;
  if (error != 0)
    throw StoreRefusedException("Refusing the backup directory " + backup + ": " + PosixIO::describe(error));
  // The user databases are asked only where a group write makes the private group matter.
  const Trust::User user = (info.st_mode & S_IWGRP) != 0 ? currentDirectoryOwner() : Trust::effectiveUser();
  const Trust::Verdict verdict = Trust::judge(info, Trust::Use::kOwnDirectory, user);
  if (!verdict.trusted)
    throw StoreRefusedException("Refusing the backup directory " + backup + ": " + verdict.reason);
}

std::unique_ptr<StoreLock> LifeCycle::lock() const { return std::make_unique<StoreLock>(_directory); }

LifeCycle::State LifeCycle::inspect() const {
  // One listing; a run killed while it wrote a file of the set leaves a temporary file, which only
  // the lock's holder may remove.
  _census = std::make_unique<Files::Census>(Files::census(_directory, true));
  if (_census->of(kRestoringMarkName) != Files::Kind::Missing) return State::Repair;
  for (const char* name : kStoreFileNames) {
    if (_census->of(name) == Files::Kind::Other) refuseOther(_path(name));
  }
  const std::size_t present = _census->storeFiles();
  if (present == std::size(kStoreFileNames)) return State::Ready;
  if (present > 0) return State::Repair;
  const bool completeBackup =
      Files::kindOf(join(backupDirectory(), kCompletionFlagName)) != Files::Kind::Missing;
  return completeBackup || _census->setAside ? State::Repair : State::FirstRun;
}

Files::Kind LifeCycle::_kindOf(const char* name) const {
  return _census ? _census->of(name) : Files::kindOf(_path(name));
}

LifeCycle::BackupState LifeCycle::_assessBackup() const {
  const std::string backup = backupDirectory();
  switch (Files::kindOf(backup)) {
    case Files::Kind::Missing:
      return BackupState::Absent;
    case Files::Kind::Other: {
      struct stat info;
      if (PosixIO::statusOf(backup, info, false) != 0 || !S_ISDIR(info.st_mode)) refuseOther(backup);
      break;
    }
    case Files::Kind::Regular:
      refuseOther(backup);
  }
  const Files::Kind flag = Files::kindOf(join(backup, kCompletionFlagName));
  if (flag == Files::Kind::Other) refuseOther(join(backup, kCompletionFlagName));
  if (flag == Files::Kind::Missing) return BackupState::Absent;
  for (const char* name : kStoreFileNames) {
    const Files::Kind kind = Files::kindOf(join(backup, name));
    if (kind == Files::Kind::Other) refuseOther(join(backup, name));
    if (kind == Files::Kind::Missing) return BackupState::Absent;
  }
  const Secret passphrase(_passphrase());
  try {
    verifyStore(backup, passphrase.text());
  } catch (const DamagedStoreException& e) {
    warn("The backup does not verify: " + e.getMessage());
    return BackupState::Damaged;
  }
  return BackupState::Verified;
}

Report LifeCycle::repair(bool onRead) {
  const Files::Census found = Files::census(_directory, true);
  _census.reset();
  const bool resuming = found.of(kRestoringMarkName) != Files::Kind::Missing;
  if (onRead && !resuming) {
    try {
      const Secret passphrase(_passphrase());
      verifyStore(_directory, passphrase.text());
      return Report();  // repaired by another run meanwhile
    } catch (const DamagedStoreException&) {
    }
  }
  // Restore from a backup that verifies; with none, a store whose files are all gone starts anew
  // (a first run beside what was kept aside), and anything else is the last resort.
  const BackupState backup = _assessBackup();
  if (backup == BackupState::Verified) return _enter(State::Restore, found);
  bool anyStoreFile = false;
  for (const char* name : kStoreFileNames)
    anyStoreFile = anyStoreFile || found.of(name) != Files::Kind::Missing;
  if (!anyStoreFile && !resuming && backup == BackupState::Absent) return _enter(State::FirstRun, found);
  return _enter(State::LastResort, found);
}

Report LifeCycle::_enter(State state, const Files::Census& found) {
  Report report;
  switch (state) {
    case State::Ready:
    case State::Repair:
      break;
    case State::Restore: {
      std::string stamp;
      if (found.of(kRestoringMarkName) != Files::Kind::Missing)
        stamp = Files::readRegularFile(_directory, kRestoringMarkName, 64);
      if (stamp.empty() || stamp.find('/') != std::string::npos) stamp = SetAside(_directory).newStamp();
      _restore(stamp);
      report.restored = true;
      for (const std::string& name : SetAside(_directory).entries(stamp))
        report.setAside.push_back(_path(name.c_str()));
      break;
    }
    case State::FirstRun:
      createStore(true);
      // The store files were gone: set aside by a last resort that ended before it was told, or
      // by the user.
      if (std::optional<Report> pending = pendingAnnouncement()) return *pending;
      report.newStoreBesideSetAside = found.setAside;
      break;
    case State::LastResort:
      return _lastResort();
  }
  return report;
}

std::optional<Report> LifeCycle::pendingAnnouncement() const {
  if (_kindOf(kEmptiedMarkName) != Files::Kind::Regular) return std::nullopt;
  const std::string stamps = Files::readRegularFile(_directory, kEmptiedMarkName, kMaxMarkSize);
  Report report;
  report.lastResort = true;
  std::string::size_type from = 0;
  for (std::string::size_type end; (end = stamps.find('\n', from)) != std::string::npos; from = end + 1) {
    const std::string stamp = stamps.substr(from, end - from);
    if (stamp.empty() || stamp.find('/') != std::string::npos) continue;
    for (const std::string& name : SetAside(_directory).entries(stamp))
      report.setAside.push_back(_path(name.c_str()));
  }
  return report;
}

void LifeCycle::announced() const {
  _census.reset();
  if (const int error = PosixIO::removePath(_path(kEmptiedMarkName)))
    throw DaxoException("Cannot remove " + _path(kEmptiedMarkName) + ": " + PosixIO::describe(error));
  PosixIO::syncDirectory(_directory);
}

void LifeCycle::_restore(const std::string& stamp) {
  const BackupWriter::Copies copies = BackupWriter::sourcesIn(backupDirectory());
  // The mark goes first: from here on, a run that finds it finishes this restore with this stamp.
  Files::writeAtomically(_directory, kRestoringMarkName, stamp);
  // Every restored copy is written and synced beside its store file before any store file changes;
  // a damaged file is kept aside as a second link just before its copy takes its name.
  const SetAside kept(_directory);
  const BackupWriter::Messages failure = {[](const std::string&, const std::string& cause) { return cause; },
                                          [](const std::string& target, const std::string& cause) {
                                            return "Cannot restore " + target + ": " + cause;
                                          }};
  BackupWriter::copyIn(_directory, copies, failure, [&](const std::string& name) {
    const std::string target = join(_directory, name);
    if (name != kLockboxFlagName && Files::kindOf(target) == Files::Kind::Regular &&
        !kept.holdsFile(name, target))
      kept.link(name, stamp);
  });
  if (int error = PosixIO::syncDirectory(_directory))
    throw DaxoException("Cannot sync " + _directory + ": " + PosixIO::describe(error));
  PosixIO::removePath(_path(kRestoringMarkName));
  PosixIO::syncDirectory(_directory);
  kept.prune();
}

Report LifeCycle::_lastResort() {
  const SetAside kept(_directory);
  // The mark goes before the first change and stays until the user was told (announced()): a run
  // killed on the way leaves it for the next one, which finishes the work and tells. Each attempt keeps its
  // files under a stamp of its own (a killed one may have kept some, and the new store a killed one began is
  // damage of its own); the mark lists them all.
  const std::string stamp = kept.newStamp();
  std::string stamps;
  if (Files::kindOf(_path(kEmptiedMarkName)) == Files::Kind::Regular)
    stamps = Files::readRegularFile(_directory, kEmptiedMarkName, kMaxMarkSize);
  if (stamps.size() + stamp.size() + 1 > kMaxMarkSize) stamps.clear();
  Files::writeAtomically(_directory, kEmptiedMarkName, stamps + stamp + "\n");
  // The backup goes first: while a store file is left, a killed run still finds damage to repair.
  if (Files::kindOf(backupDirectory()) != Files::Kind::Missing) _setAsideBackup(false, stamp);
  for (const char* name : kStoreFileNames) {
    const std::string path = _path(name);
    if (Files::kindOf(path) == Files::Kind::Missing) continue;
    if (kept.holdsFile(name, path)) {
      PosixIO::removePath(path);
      continue;
    }
    kept.move(path, name, stamp);
  }
  PosixIO::removePath(_path(kRestoringMarkName));
  // Every copy that could hold a removed value is kept aside now.
  PosixIO::removePath(_path(kScrubMarkName));
  PosixIO::syncDirectory(_directory);
  createStore(true);
  kept.prune();
  Report report = pendingAnnouncement().value_or(Report());
  report.lastResort = true;
  return report;
}

void LifeCycle::_setAsideBackup(bool discard, const std::string& stamp) const {
  const std::string backup = backupDirectory();
  const SetAside kept(_directory);
  // The files of the backup that can be read, compared a chunk at a time with those of kept sets.
  std::vector<std::string> readable;
  for (const char* name : kStoreFileNames) {
    try {
      FileStream::check(join(backup, name), Store::kMaxFileSize);
      readable.emplace_back(name);
    } catch (const DaxoException&) {
    }
  }
  if (discard || kept.holdsBackup(backup, readable)) {
    if (int error = PosixIO::removeTree(backup))
      throw DaxoException("Cannot remove " + backup + ": " + PosixIO::describe(error));
  } else {
    kept.move(backup, kBackupDirectoryName, stamp.empty() ? kept.newStamp() : stamp);
  }
  PosixIO::syncDirectory(_directory);
  kept.prune();
}

void LifeCycle::createStore(bool withBackup) {
  _census.reset();
  _create();
  if (!withBackup) return;
  // A new store verifies by construction. The backup directory holds no complete backup here (a
  // repair kept it aside first), so its files are simply replaced.
  const Secret passphrase(_passphrase());
  verifyStore(_directory, passphrase.text());
  const BackupWriter::Copies copies = BackupWriter::sourcesIn(_directory);
  const std::string backup = backupDirectory();
  if (int error = PosixIO::makePrivateDirectories(backup))
    throw DaxoException("Cannot create " + backup + ": " + PosixIO::describe(error));
  BackupWriter::writeNew(backup, copies);
}

void LifeCycle::seed(const std::string& templateDirectory) const {
  std::vector<std::string> names;
  if (int error = PosixIO::listDirectory(templateDirectory, names))
    throw DaxoException("Cannot read the template directory " + templateDirectory + ": " +
                        PosixIO::describe(error));
  for (const std::string& name : names) {
    struct stat info;
    if (PosixIO::statusOf(join(templateDirectory, name), info) != 0 || !S_ISREG(info.st_mode)) continue;
    Files::writeAtomically(_directory, name,
                           Files::readRegularFile(templateDirectory, name, Store::kMaxFileSize));
  }
  // Replaced, not opened: a link planted at the name is not followed.
  Files::writeAtomically(_directory, kLockboxFlagName, "");
}

bool LifeCycle::backupIsCurrent() const {
  const std::string backup = backupDirectory();
  struct stat copy = {};
  for (const char* name : {kCompletionFlagName, kStoreFileNames[0], kStoreFileNames[1], kStoreFileNames[2],
                           kStoreFileNames[3]}) {
    struct stat info;
    if (PosixIO::statusOf(join(backup, name), info, false) != 0 || !S_ISREG(info.st_mode)) return false;
    if (std::string(name) == kContentFile) copy = info;
  }
  struct stat live;
  if (PosixIO::statusOf(_path(kContentFile), live, false) != 0) return false;
  // A commit replaces the live file, so it is newer than a copy taken before it.
  return copy.st_size == live.st_size &&
         (copy.st_mtim.tv_sec > live.st_mtim.tv_sec ||
          (copy.st_mtim.tv_sec == live.st_mtim.tv_sec && copy.st_mtim.tv_nsec >= live.st_mtim.tv_nsec));
}

void LifeCycle::backup(bool discardDamaged) {
  const std::unique_ptr<StoreLock> held = lock();
  _backUp(discardDamaged);
}

void LifeCycle::finishScrub() {
  if (_kindOf(kScrubMarkName) == Files::Kind::Missing) return;
  _census.reset();
  if (Files::kindOf(backupDirectory()) != Files::Kind::Missing) {
    _backUp(false);
    return;
  }
  _rewritePrevious();
  _removeScrubMark();
}

void LifeCycle::_rewritePrevious() const {
  if (FileStream::sameFiles(_path(kContentFile), _path(kPreviousContentFile), Store::kMaxFileSize)) return;
  FileStream::Writer copy(_directory, kPreviousContentFile);
  FileStream::read(_path(kContentFile), Store::kMaxFileSize,
                   [&copy](std::string_view chunk) { copy.write(chunk); });
  copy.replace(false);
}

void LifeCycle::_removeScrubMark() const {
  if (const int error = PosixIO::removePath(_path(kScrubMarkName)))
    throw DaxoException("Cannot remove " + _path(kScrubMarkName) + ": " + PosixIO::describe(error));
  PosixIO::syncDirectory(_directory);
}

void LifeCycle::_backUp(bool discardDamaged) {
  _census.reset();
  const bool scrubbing = Files::kindOf(_path(kScrubMarkName)) == Files::Kind::Regular;
  // Every file is copied and compared a chunk at a time: a backup holds no store in memory.
  const BackupWriter::Copies copies = BackupWriter::sourcesIn(_directory);
  const auto descriptors = descriptorsOf(_directory);
  if (descriptors.first != descriptors.second || !fileWasVerified(_path(kContentFile), Store::kMaxFileSize)) {
    const Secret passphrase(_passphrase());
    try {
      verifyStore(_directory, passphrase.text());
    } catch (const DamagedStoreException& e) {
      // Not copied over the backup; the next run that reads the damage repairs it from there.
      warn("The store does not verify, and is not backed up: " + e.getMessage());
      return;
    }
  }
  const std::string backup = backupDirectory();
  if (Files::kindOf(backup) == Files::Kind::Missing) {
    const int error = PosixIO::makeDirectory(backup, 0700);
    if (error != 0 && error != EEXIST)
      throw DaxoException("Cannot create " + backup + ": " + PosixIO::describe(error));
  }
  _checkBackupDirectory();
  // The copies are taken only of a backup known to verify (its content was verified in this process,
  // or verifies now) and of the same store; any other complete backup is kept aside first.
  // The previous generation goes first: the copies must not hold what a commit removed.
  if (scrubbing) _rewritePrevious();
  const BackupState state = _assessBackupAgainst(descriptors);
  if (state == BackupState::Verified) {
    BackupWriter::refresh(backup, copies);
  } else {
    if (state == BackupState::Damaged) _setAsideBackup(discardDamaged);
    if (int error = PosixIO::makePrivateDirectories(backup))
      throw DaxoException("Cannot create " + backup + ": " + PosixIO::describe(error));
    BackupWriter::writeNew(backup, copies);
  }
  // No copy holds what a commit removed any longer (daxo.vbx.bak was rewritten before the mark).
  if (scrubbing) _removeScrubMark();
}

LifeCycle::BackupState LifeCycle::_assessBackupAgainst(
    const std::pair<std::string, std::string>& store) const {
  const std::string backup = backupDirectory();
  if (Files::kindOf(join(backup, kCompletionFlagName)) != Files::Kind::Regular) return BackupState::Absent;
  for (const char* name : kStoreFileNames) {
    const Files::Kind kind = Files::kindOf(join(backup, name));
    if (kind == Files::Kind::Missing) return BackupState::Absent;
    if (kind == Files::Kind::Other) refuseOther(join(backup, name));
  }
  bool same = false;
  bool verified = false;
  try {
    BackupWriter::sourcesIn(backup);
    same = descriptorsOf(backup) == store;
    verified = same && fileWasVerified(join(backup, kContentFile), Store::kMaxFileSize);
  } catch (const DaxoException& e) {
    throw StoreRefusedException(e.getMessage());
  }
  if (verified) return BackupState::Verified;
  const BackupState state = _assessBackup();
  // A backup of another store is kept aside like a damaged one: it is never simply overwritten.
  return same || state != BackupState::Verified ? state : BackupState::Damaged;
}

std::size_t LifeCycle::setAsideSets() const { return SetAside(_directory).stamps().size(); }

void LifeCycle::removeSetAside() const { SetAside(_directory).removeAll(); }

}  // namespace Vexa
