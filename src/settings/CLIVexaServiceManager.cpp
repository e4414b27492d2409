#include "CLIVexaServiceManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "CLIConsoleUtils.h"
#include "CLIPathUtils.h"
#include "CLIStorageInfo.h"
#include "CLITrace.h"
#include "CLIUserId.h"
#include "CLIVbxLoader.h"
#include "DaxoExceptions.h"
#include "PosixIO.h"
#include "VexaAdmin.h"
#include "VexaCrypto.h"
#include "VexaFiles.h"
#include "VexaStore.h"

#ifndef RIDAVIZ_VEXA_INSTANCE_CONSTANT
#error "RIDAVIZ_VEXA_INSTANCE_CONSTANT must be set by the build"
#endif
#ifndef RIDAVIZ_VEXA_PASSPHRASE_CONSTANT
#error "RIDAVIZ_VEXA_PASSPHRASE_CONSTANT must be set by the build"
#endif

namespace RIDAVIZ {
namespace Client {

namespace fs = std::filesystem;

CLIVexaServiceManager* CLIVexaServiceManager::_instance = nullptr;
std::mutex CLIVexaServiceManager::_instanceMutex;

namespace {

static_assert(sizeof(RIDAVIZ_VEXA_INSTANCE_CONSTANT) == 27 + 1, "the instance constant has 27 characters");
static_assert(sizeof(RIDAVIZ_VEXA_PASSPHRASE_CONSTANT) == 32 + 1,
              "the passphrase constant has 32 characters");

constexpr char kLockboxFlagName[] = ".lbflag";
constexpr char kBackupDirectoryName[] = "Backup";
constexpr char kCompletionFlagName[] = ".complete";
// The previous backup copy of a file is kept as "." + name + this while a backup runs; as for a
// temporary file, six characters follow the name's dot.
constexpr char kKeptSuffix[] = ".before";

// A damaged file keeps its name with this and the time appended, so that nothing the user had is
// lost and the name tells what happened.
constexpr char kDamagedSuffix[] = ".damaged-";

bool isRegularFile(const std::string& path) {
  return Vexa::Files::kindOf(path) == Vexa::Files::Kind::Regular;
}

std::string utcTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// The content of a file of the store directory or the backup, as the store reads it.
std::string readStoreFile(const std::string& directory, const std::string& name) {
  std::string content;
  if (int error =
          PosixIO::readRegularFile(CLIPath::join(directory, name), Vexa::Store::kMaxFileSize, content)) {
    CLI_THROW(Utils::ErrorCode::kUnexpected,
              "Cannot read " << CLIPath::join(directory, name) << ": "
                             << (error == PosixIO::kTooLarge ? std::string("larger than the store accepts")
                                 : error == PosixIO::kNotRegular ? std::string("not a regular file")
                                                                 : PosixIO::describe(error)));
  }
  return content;
}

// Store and backup files by name, with their content.
using FileCopies = std::vector<std::pair<std::string, std::string>>;

// Whether `backupDir` holds a copy of the same store as `copies`: the descriptors, written once when
// a store is made, are the same bytes.
bool backupHoldsSameStore(const std::string& backupDir, const FileCopies& copies) {
  for (const auto& copy : copies) {
    if (copy.first != Vexa::kDescriptorFile && copy.first != Vexa::kDescriptorMirrorFile) continue;
    std::string held;
    if (PosixIO::readRegularFile(CLIPath::join(backupDir, copy.first), Vexa::Store::kMaxFileSize, held) !=
            0 ||
        held != copy.second) {
      return false;
    }
  }
  return true;
}

// Temporary files written beside their targets: name, temporary path.
using Temporaries = std::vector<std::pair<std::string, std::string>>;

void removeTemporaryFiles(const Temporaries& written) {
  for (const auto& file : written) ::unlink(file.second.c_str());
}

// Writes and syncs a temporary file beside each of `copies` in `backupDir`, leaving out, when
// `onlyChanged`, those whose file there holds the same bytes already. On a failure none is left.
Temporaries writeTemporaries(const std::string& backupDir, const FileCopies& copies, bool onlyChanged) {
  Temporaries written;
  for (const auto& copy : copies) {
    std::string held;
    if (onlyChanged &&
        PosixIO::readRegularFile(CLIPath::join(backupDir, copy.first), Vexa::Store::kMaxFileSize, held) ==
            0 &&
        held == copy.second) {
      continue;
    }
    std::string temporary;
    if (int failed = PosixIO::writeTemporaryFile(backupDir, copy.first, copy.second, temporary)) {
      removeTemporaryFiles(written);
      CLI_THROW(Utils::ErrorCode::kUnexpected, "copy_file call failed with "
                                                   << CLIPath::join(backupDir, copy.first) << ": "
                                                   << PosixIO::describe(failed));
    }
    written.emplace_back(copy.first, temporary);
  }
  return written;
}

// Brings a complete backup of the same store up to date file by file, in the order of `copies`
// (the previous content generation before the current one), and leaves its completion flag in
// place: each rename replaces one whole file, and every mix of old and new files on the way opens
// as the old or the new state, since the store reads its current generation alone and the
// descriptors stay the same bytes. So a failure, or a run killed on the way, leaves a complete
// backup that is only older. Files that hold the same bytes already are not written.
void refreshBackup(const std::string& backupDir, const FileCopies& copies, bool hasLockboxFlag) {
  Temporaries written = writeTemporaries(backupDir, copies, true);
  for (std::size_t i = 0; i < written.size(); ++i) {
    const std::string target = CLIPath::join(backupDir, written[i].first);
    if (::rename(written[i].second.c_str(), target.c_str()) != 0) {
      const int failed = errno;
      written.erase(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(i));
      removeTemporaryFiles(written);
      PosixIO::syncDirectory(backupDir);
      CLI_THROW(Utils::ErrorCode::kUnexpected,
                "The backup was not brought up to date: rename call failed with "
                    << target << ": " << PosixIO::describe(failed));
    }
  }
  if (!hasLockboxFlag) PosixIO::removePath(CLIPath::join(backupDir, kLockboxFlagName));
  if (int failed = PosixIO::syncDirectory(backupDir)) {
    CLI_THROW(Utils::ErrorCode::kUnexpected,
              "Failed to sync " << backupDir << ": " << PosixIO::describe(failed));
  }
}

void writeStoreFile(const std::string& directory, const std::string& name, const std::string& content) {
  CLI_TRACE_DEBUG("Writing " << CLIPath::join(directory, name));
  if (int error = PosixIO::replaceFile(directory, name, content)) {
    CLI_THROW(Utils::ErrorCode::kUnexpected,
              "Cannot write " << CLIPath::join(directory, name) << ": " << PosixIO::describe(error));
  }
}

}  // namespace

std::string CLIVexaServiceManager::storeDirectory() {
  return CLIPath::join(CLIPath::join(CLIPath::join(CLIPath::getUserHome(), ".brenlo"), "ridaviz"), "cert");
}

std::string CLIVexaServiceManager::templateDirectory() { return CLIPath::join(CLIPath::getBinDir(), "cert"); }

std::string CLIVexaServiceManager::backupDirectory() {
  return CLIPath::join(storeDirectory(), kBackupDirectoryName);
}

std::string CLIVexaServiceManager::completionFlag() {
  return CLIPath::join(backupDirectory(), kCompletionFlagName);
}

std::string CLIVexaServiceManager::lockboxFlag() { return CLIPath::join(storeDirectory(), kLockboxFlagName); }

std::string CLIVexaServiceManager::_instanceName() {
  return Platform::getCurrentUserId() + RIDAVIZ_VEXA_INSTANCE_CONSTANT;
}

std::string CLIVexaServiceManager::getPassphrase(const std::string&, unsigned int) {
  return Platform::getCurrentUserId() + RIDAVIZ_VEXA_PASSPHRASE_CONSTANT;
}

CLIVexaServiceManager* CLIVexaServiceManager::getInstance() {
  CLI_TRACE_SCOPE();
  std::lock_guard<std::mutex> lock(_instanceMutex);
  if (_instance == nullptr) _createInstance();
  return _instance;
}

void CLIVexaServiceManager::_createInstance() {
  CLI_TRACE_SCOPE();
  try {
    _instance = new CLIVexaServiceManager();
  } catch (const std::bad_alloc&) {
    CLI_THROW(Utils::ErrorCode::kUnexpected, "Failed to allocate _instance");
  }
}

void CLIVexaServiceManager::cleanup() {
  CLI_TRACE_SCOPE();
  std::lock_guard<std::mutex> lock(_instanceMutex);
  delete _instance;
  _instance = nullptr;
}

CLIVexaServiceManager::CLIVexaServiceManager() {
  CLI_TRACE_SCOPE();
  _checkDiskSpace();
  std::string binDirectory = CLIPath::getBinDir();
  CLI_TRACE_ERROR("Trying to execute vbx_mount with path = " << binDirectory);
  int rc = vbx_mount(binDirectory.c_str(), nullptr);
  if (rc != 0) CLI_THROW(Utils::ErrorCode::kUnexpected, "vbx_mount failed with: " << rc);
  try {
    _openStore();
  } catch (...) {
    // No destructor runs for a manager that was never made.
    vbx_dismount();
    throw;
  }
}

CLIVexaServiceManager::~CLIVexaServiceManager() {
  CLI_TRACE_SCOPE();
  vbx_dismount();
}

namespace {

// The store's lock, held until the result is destroyed.
std::unique_ptr<Vexa::StoreLock> lockStore(const std::string& directory) {
  try {
    return std::make_unique<Vexa::StoreLock>(directory);
  } catch (const Daxo::EXCEPTIONS::DaxoException& e) {
    CLI_THROW_MESSAGE(Utils::ErrorCode::kUnexpected, e.getMessage(),
                      "Locking the store failed with: " << e.what());
  }
}

}  // namespace

// Reads the store into memory under its lock, repairing damage on the way; the lock is released
// on return.
void CLIVexaServiceManager::_openStore() {
  CLI_TRACE_SCOPE();
  const std::string directory = storeDirectory();
  _mkdirp(directory);
  _checkPrivateDirectory(directory, true);
  if (Vexa::Files::kindOf(backupDirectory()) != Vexa::Files::Kind::Missing) {
    _checkPrivateDirectory(backupDirectory(), false);
  }
  const std::unique_ptr<Vexa::StoreLock> lock = lockStore(directory);

  StoreFiles files = _isCertStoreInitialized();
  if (files == StoreFiles::None) {
    _initCertStore();
    if (_initVexa()) return;
    CLI_THROW(Utils::ErrorCode::kUnexpected, "A new store does not open");
  }
  if (files == StoreFiles::All && _initVexa()) return;
  CLI_TRACE_WARN("First-chance VEXA initialization failed");

  std::vector<std::string> storeFiles(std::begin(Vexa::kStoreFileNames), std::end(Vexa::kStoreFileNames));
  const std::string backupDir = backupDirectory();
  if (isRegularFile(completionFlag())) {
    _setAsideDamaged(directory, storeFiles);
    _restoreBackup();
    if (_initVexa()) return;
    CLI_TRACE_WARN("Second-chance VEXA initialization failed");
    // The backup is as damaged as the store: both are kept aside, and the next backup starts anew.
    _setAsideDamaged(directory, storeFiles);
    _setAsideDamaged(directory, {kBackupDirectoryName});
  }
  CLI_TRACE_WARN("!!!REMOVING EXISTING DATABASE!!!");
  Platform::writeString("VEXA Lockbox is corrupted. Deleting existing database.\n", true);
  _setAsideDamaged(directory, storeFiles);
  _initCertStore();
  if (!_initVexa()) CLI_THROW(Utils::ErrorCode::kUnexpected, "A new store does not open");
}

// Opening checks the store's header and index; each entry is checked when it is read. Damage found
// then is repaired as on open: the damaged files are kept aside and the backup takes their place,
// or, without a complete backup, a new empty store. The store opens again and the read is retried.
void CLIVexaServiceManager::_repairDamage() {
  CLI_TRACE_SCOPE();
  CLI_TRACE_WARN("Damage found in the open store");
  const std::string directory = storeDirectory();
  const std::unique_ptr<Vexa::StoreLock> lock = lockStore(directory);
  std::vector<std::string> storeFiles(std::begin(Vexa::kStoreFileNames), std::end(Vexa::kStoreFileNames));
  _setAsideDamaged(directory, storeFiles);
  if (isRegularFile(completionFlag())) {
    _restoreBackup();
    return;
  }
  CLI_TRACE_WARN("!!!REMOVING EXISTING DATABASE!!!");
  Platform::writeString("VEXA Lockbox is corrupted. Deleting existing database.\n", true);
  _initCertStore();
}

void CLIVexaServiceManager::_checkPrivateDirectory(const std::string& path, bool followLink) {
  std::string found;
  int error = PosixIO::checkPrivateDirectory(path, followLink, &found);
  if (error == PosixIO::kNotPrivate) {
    CLI_THROW(Utils::ErrorCode::kUnexpected, "Refusing " << path << ": it must belong to user " << ::geteuid()
                                                         << " and be writable by nobody else (" << found
                                                         << ")");
  }
  if (error != 0)
    CLI_THROW(Utils::ErrorCode::kUnexpected, "Refusing " << path << ": " << PosixIO::describe(error));
}

bool CLIVexaServiceManager::_initVexa() {
  CLI_TRACE_SCOPE();
  try {
    _productId = Daxo::createProductId("TOVI", "ridaviz", "1");
    _applicationId = Daxo::createApplicationId(_productId, _instanceName());
    _application = Daxo::getApplication(_applicationId);
    Daxo::IApplication* application = Daxo::RT::checkDeref(_application);
    application->setProperty("DAXO_LIBRARY_PATH", CLIPath::getBinDir());
    application->setStoreDirectory(storeDirectory());
    application->registerPassphraseProvider(this);
    application->registerDamageHandler([this] { _repairDamage(); });
    _serviceLocator = application->getServiceLocator();
    return true;
  } catch (const Daxo::EXCEPTIONS::DamagedStoreException& e) {
    CLI_TRACE_ERROR("_initVexa failed with: " << e.what());
    return false;
  } catch (const Daxo::EXCEPTIONS::DaxoException& e) {
    CLI_THROW_MESSAGE(Utils::ErrorCode::kUnexpected, e.getMessage(), "_initVexa failed with: " << e.what());
  }
}

// All: the four store files are regular files. Some: a crash while a store was first written, which
// counts as damage. Anything other than a regular file at a store file's name is refused.
CLIVexaServiceManager::StoreFiles CLIVexaServiceManager::_isCertStoreInitialized() {
  std::string directory = storeDirectory();
  std::size_t present = 0;
  for (const char* name : Vexa::kStoreFileNames) {
    std::string path = CLIPath::join(directory, name);
    switch (Vexa::Files::kindOf(path)) {
      case Vexa::Files::Kind::Regular:
        ++present;
        break;
      case Vexa::Files::Kind::Missing:
        break;
      case Vexa::Files::Kind::Other:
        CLI_THROW(Utils::ErrorCode::kUnexpected, "Not a regular file: " << path);
    }
  }
  if (present == 0) return StoreFiles::None;
  return present == std::size(Vexa::kStoreFileNames) ? StoreFiles::All : StoreFiles::Some;
}

void CLIVexaServiceManager::_initCertStore() {
  CLI_TRACE_SCOPE();
  std::string directory = storeDirectory();
  _mkdirp(directory);
  try {
    for (const fs::directory_entry& entry : fs::directory_iterator(templateDirectory())) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      writeStoreFile(directory, name, readStoreFile(templateDirectory(), name));
    }
    // Replaced, not opened: a link planted at the name is not followed.
    writeStoreFile(directory, kLockboxFlagName, "");
  } catch (const std::exception& e) {
    CLI_THROW(Utils::ErrorCode::kUnexpected, "boost failed with: " << e.what());
  }
  std::string passphrase = getPassphrase(directory, 0);
  int rc = vexa_initializeEX(directory.c_str(), passphrase.c_str(), 1, nullptr, nullptr);
  Vexa::wipe(passphrase);
  if (rc == VEXAADMIN_SUCCESS) return;
  if (rc == VEXAADMIN_ERROR_INVALID_ARGUMENT) {
    CLI_THROW(Utils::ErrorCode::kInvalidParameters,
              "vexa_initializeEX failed with VEXAADMIN_ERROR_INVALID_ARGUMENT");
  }
  CLI_THROW(Utils::ErrorCode::kUnexpected, "vexa_initializeEX failed: " << rc);
}

namespace {

// The service as the interface asked for; none for none.
template <typename Service>
Daxo::RT::SmartPointer<Service> castService(const Daxo::RT::SmartPointer<Daxo::SVC::IService>& service) {
  if (!service) return {};
  try {
    return Daxo::RT::checkCast<Service>(service);
  } catch (const Daxo::EXCEPTIONS::DaxoException& e) {
    CLI_THROW_MESSAGE(Utils::ErrorCode::kUnexpected, e.getMessage(),
                      "retrieveService failed with: " << e.what());
  }
}

}  // namespace

Daxo::RT::SmartPointer<Daxo::SVC::IService> CLIVexaServiceManager::_retrieveService(const std::string& name) {
  CLI_TRACE_SCOPE();
  try {
    return Daxo::RT::checkDeref(_serviceLocator)->retrieveService(name, Daxo::Attributes::Empty());
  } catch (const Daxo::EXCEPTIONS::DaxoException& e) {
    CLI_THROW_MESSAGE(Utils::ErrorCode::kUnexpected, e.getMessage(),
                      "retrieveService failed with: " << e.what());
  }
}

Daxo::RT::SmartPointer<Daxo::LKBX::ILockboxService> CLIVexaServiceManager::getLockBoxService() {
  CLI_TRACE_SCOPE();
  return castService<Daxo::LKBX::ILockboxService>(_retrieveService(Daxo::LKBX::kLockboxServiceName));
}

Daxo::RT::SmartPointer<Daxo::CERT::ICertService> CLIVexaServiceManager::getCertificateService() {
  CLI_TRACE_SCOPE();
  return castService<Daxo::CERT::ICertService>(_retrieveService(Daxo::CERT::kCertServiceName));
}

void CLIVexaServiceManager::checkFreeSpace(uint64_t freeBytes) {
  if (freeBytes < kRequiredFreeSpace) {
    CLI_THROW(Utils::ErrorCode::kNotEnoughDiskSpace,
              "Not enough space for VEXA lockbox (" << freeBytes << ") required: " << kRequiredFreeSpace);
  }
}

void CLIVexaServiceManager::_checkDiskSpace() {
  CLI_TRACE_SCOPE();
  checkFreeSpace(Platform::getStorageFreeSpace(CLIPath::getUserHome()));
}

// Current: complete (flag and the four copies present) and not older than the store's content.
bool CLIVexaServiceManager::_backupIsCurrent() {
  const std::string backupDir = backupDirectory();
  if (!isRegularFile(completionFlag())) return false;
  for (const char* name : Vexa::kStoreFileNames) {
    if (!isRegularFile(CLIPath::join(backupDir, name))) return false;
  }
  struct stat copy;
  struct stat live;
  if (::lstat(CLIPath::join(backupDir, Vexa::kContentFile).c_str(), &copy) != 0 ||
      ::lstat(CLIPath::join(storeDirectory(), Vexa::kContentFile).c_str(), &live) != 0) {
    return false;
  }
  // A commit replaces the live file, so it is newer than a copy taken before it.
  return copy.st_size == live.st_size &&
         (copy.st_mtim.tv_sec > live.st_mtim.tv_sec ||
          (copy.st_mtim.tv_sec == live.st_mtim.tv_sec && copy.st_mtim.tv_nsec >= live.st_mtim.tv_nsec));
}

void CLIVexaServiceManager::backup() {
  CLI_TRACE_SCOPE();
  if (_instance == nullptr) {
    CLI_TRACE_DEBUG("No modifications - no backup");
    return;
  }
  bool committed = _instance->_serviceLocator && _instance->_serviceLocator->commits() > 0;
  if (!committed && _backupIsCurrent()) {
    CLI_TRACE_DEBUG("No modifications - no backup");
    return;
  }
  _checkDiskSpace();
  std::unique_ptr<Vexa::StoreLock> lock;
  try {
    lock = std::make_unique<Vexa::StoreLock>(storeDirectory());
  } catch (const Daxo::EXCEPTIONS::DaxoException& e) {
    CLI_THROW_MESSAGE(Utils::ErrorCode::kUnexpected, e.getMessage(),
                      "Locking the store failed with: " << e.what());
  }
  _writeBackup();
}

// Under the store lock. A complete backup of the same store is brought up to date in place (see
// refreshBackup). Any other backup directory gets a whole new backup: the new copies are written
// and synced beside the old ones first, so that a failure up to then leaves the previous backup
// complete; only then is the completion flag removed, the copies renamed into place and the flag
// created again. A run killed in between leaves no flag, and the next run that uses the store
// writes the backup anew. No temporary file survives.
void CLIVexaServiceManager::_writeBackup() {
  CLI_TRACE_SCOPE();
  const std::string store = storeDirectory();
  const std::string backupDir = backupDirectory();
  int error = PosixIO::checkPrivateDirectory(backupDir, false);
  if (error == ENOENT) {
    if (::mkdir(backupDir.c_str(), 0700) != 0 && errno != EEXIST) {
      CLI_THROW(Utils::ErrorCode::kUnexpected,
                "Failed to create backup directory with: " << PosixIO::describe(errno));
    }
  }
  _checkPrivateDirectory(backupDir, false);

  CLI_TRACE_DEBUG("Backuping VEXA lockbox");
  FileCopies copies;
  for (const char* name : Vexa::kStoreFileNames) copies.emplace_back(name, readStoreFile(store, name));
  const bool hasLockboxFlag = isRegularFile(lockboxFlag());
  if (hasLockboxFlag) copies.emplace_back(kLockboxFlagName, readStoreFile(store, kLockboxFlagName));
  for (const auto& copy : copies) Vexa::Files::removeTemporaries(backupDir, copy.first);
  const std::string flag = completionFlag();
  const bool hadBackup = isRegularFile(flag);
  if (hadBackup && backupHoldsSameStore(backupDir, copies)) {
    refreshBackup(backupDir, copies, hasLockboxFlag);
    CLI_TRACE_DEBUG("Backup complete");
    return;
  }

  Temporaries written = writeTemporaries(backupDir, copies, false);
  // The previous generation stays reachable under a second name until the new one is complete, so
  // that a rename failing half-way can put it back.
  std::vector<std::pair<std::string, std::string>> previous;  // name in place, kept name
  for (const auto& copy : copies) {
    const std::string target = CLIPath::join(backupDir, copy.first);
    const std::string kept = CLIPath::join(backupDir, "." + copy.first + kKeptSuffix);
    PosixIO::removePath(kept);
    if (hadBackup && isRegularFile(target) && ::link(target.c_str(), kept.c_str()) == 0) {
      previous.emplace_back(target, kept);
    }
  }
  auto forgetPrevious = [&previous] {
    for (const auto& file : previous) PosixIO::removePath(file.second);
  };
  CLI_TRACE_DEBUG("Removing completion flag");
  if (PosixIO::removePath(flag) != 0 || PosixIO::syncDirectory(backupDir) != 0) {
    removeTemporaryFiles(written);
    forgetPrevious();
    CLI_THROW(Utils::ErrorCode::kUnexpected, "Failed to remove " << flag);
  }
  for (std::size_t i = 0; i < written.size(); ++i) {
    std::string target = CLIPath::join(backupDir, written[i].first);
    if (::rename(written[i].second.c_str(), target.c_str()) != 0) {
      int failed = errno;
      written.erase(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(i));
      removeTemporaryFiles(written);
      CLI_TRACE_ERROR("rename call failed with " << target << ": " << PosixIO::describe(failed));
      if (hadBackup && previous.size() == copies.size()) {
        CLI_TRACE_WARN("Putting the previous backup back");
        bool restored = true;
        for (const auto& file : previous)
          restored = restored && ::rename(file.second.c_str(), file.first.c_str()) == 0;
        if (restored && PosixIO::syncDirectory(backupDir) == 0) PosixIO::createExclusive(flag);
        PosixIO::syncDirectory(backupDir);
      }
      forgetPrevious();
      CLI_THROW(Utils::ErrorCode::kUnexpected, "The backup is not complete");
    }
  }
  forgetPrevious();
  if (!hasLockboxFlag) PosixIO::removePath(CLIPath::join(backupDir, kLockboxFlagName));
  CLI_TRACE_DEBUG("Creating completion flag");
  if (PosixIO::syncDirectory(backupDir) != 0 || PosixIO::createExclusive(flag) != 0 ||
      PosixIO::syncDirectory(backupDir) != 0) {
    CLI_THROW(Utils::ErrorCode::kUnexpected, "Failed to create file: " << flag);
  }
  CLI_TRACE_DEBUG("Backup complete");
}

// Moves each of `names` in `directory` that exists aside as "<name>.damaged-<time>".
void CLIVexaServiceManager::_setAsideDamaged(const std::string& directory,
                                             const std::vector<std::string>& names) {
  CLI_TRACE_SCOPE();
  const std::string stamp = utcTimeText();
  for (const std::string& name : names) {
    const std::string path = CLIPath::join(directory, name);
    if (Vexa::Files::kindOf(path) == Vexa::Files::Kind::Missing) continue;
    const std::string stem = path + kDamagedSuffix;
    std::string aside = stem;
    aside += stamp;
    int error = PosixIO::renameNoReplace(path, aside);
    for (int n = 2; error == EEXIST && n < 100; ++n) {
      aside = stem;
      aside.append(stamp).append("-").append(std::to_string(n));
      error = PosixIO::renameNoReplace(path, aside);
    }
    if (error != 0)
      CLI_THROW(Utils::ErrorCode::kUnexpected,
                "Cannot move " << path << " aside: " << PosixIO::describe(error));
    CLI_TRACE_WARN("Damaged " << path << " kept as " << aside);
  }
}

// Puts the backup copies in place of the store files (moved aside before). The copies are read
// first, so that a backup that cannot be read leaves the store directory as it was.
void CLIVexaServiceManager::_restoreBackup() {
  CLI_TRACE_SCOPE();
  _checkDiskSpace();
  if (!isRegularFile(completionFlag())) CLI_THROW(Utils::ErrorCode::kUnexpected, "There is no backup");
  CLI_TRACE_DEBUG("Restoring backup");
  const std::string store = storeDirectory();
  const std::string backupDir = backupDirectory();
  std::vector<std::pair<std::string, std::string>> copies;
  for (const char* name : Vexa::kStoreFileNames) copies.emplace_back(name, readStoreFile(backupDir, name));
  if (isRegularFile(CLIPath::join(backupDir, kLockboxFlagName))) copies.emplace_back(kLockboxFlagName, "");
  for (const auto& copy : copies) writeStoreFile(store, copy.first, copy.second);
}

void CLIVexaServiceManager::_mkdirp(const std::string& path) {
  if (int error = PosixIO::makePrivateDirectories(path)) {
    CLI_THROW(Utils::ErrorCode::kUnexpected,
              "create_directory call failed with " << path << ": " << PosixIO::describe(error));
  }
}

}  // namespace Client
}  // namespace RIDAVIZ
