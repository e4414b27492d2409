#include "CLIVexaServiceManager.h"

#include <filesystem>
#include <fstream>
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
#include "VexaAdmin.h"
#include "VexaCrypto.h"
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
constexpr char kTemporarySuffix[] = ".tmp";

const fs::perms kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

bool isRegularFile(const std::string& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

bool existsNoFollow(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

// Creates the directory and its missing parents, each missing one with mode 0700. Throws
// std::filesystem::filesystem_error.
void createPrivateDirectories(const fs::path& path) {
  std::vector<fs::path> missing;
  for (fs::path p = path; !p.empty() && !fs::exists(p); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (fs::create_directory(*it)) fs::permissions(*it, fs::perms::owner_all);
  }
  if (!fs::is_directory(path)) {
    throw fs::filesystem_error("Not a directory", path, std::make_error_code(std::errc::not_a_directory));
  }
}

// Runs _failoverResoreBackup when a backup that replaced a complete one is left unfinished.
class BackupGuard {
 public:
  BackupGuard(bool armed, void (*rollback)()) : _armed(armed), _rollback(rollback) {}
  ~BackupGuard() {
    if (_armed) _rollback();
  }
  void dismiss() { _armed = false; }
  BackupGuard(const BackupGuard&) = delete;
  BackupGuard& operator=(const BackupGuard&) = delete;

 private:
  bool _armed;
  void (*_rollback)();
};

}  // namespace

std::string CLIVexaServiceManager::storeDirectory() {
  return CLIPath::join(CLIPath::join(CLIPath::join(CLIPath::getUserHome(), ".brenlo"), "ridaviz"), "cert");
}

std::string CLIVexaServiceManager::templateDirectory() { return CLIPath::join(CLIPath::getBinDir(), "cert"); }

std::string CLIVexaServiceManager::backupDirectory() { return CLIPath::join(storeDirectory(), "Backup"); }

std::string CLIVexaServiceManager::completionFlag() { return CLIPath::join(backupDirectory(), ".complete"); }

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
    _lockStore();
    try {
      _initVexa();
      return;
    } catch (const Utils::CLIException&) {
      CLI_TRACE_WARN("First-chance VEXA initialization failed");
    }
    try {
      _restoreBackup();
      _initVexa();
      return;
    } catch (const Utils::CLIException&) {
      CLI_TRACE_WARN("Second-chance VEXA initialization failed");
      CLI_TRACE_WARN("!!!REMOVING EXISTING DATABASE!!!");
    }
    Platform::writeString("VEXA Lockbox is corrupted. Deleting existing database.\n", true);
    _removeLockbox();
    _initVexa();
  } catch (...) {
    // No destructor runs for a manager that was never made.
    vbx_dismount();
    throw;
  }
}

CLIVexaServiceManager::~CLIVexaServiceManager() {
  CLI_TRACE_SCOPE();
  vbx_dismount();
  _serviceLocator.release();
  _application.release();
  _applicationId.release();
  _productId.release();
  _storeLock.reset();
}

// The one place that takes the store's lock; every later step of this process, up to the backup
// at the end of the run, works under it.
void CLIVexaServiceManager::_lockStore() {
  CLI_TRACE_SCOPE();
  std::string directory = storeDirectory();
  _mkdirp(directory);
  try {
    _storeLock = std::make_unique<Vexa::StoreLock>(directory);
  } catch (const Daxo::EXCEPTIONS::DaxoException& e) {
    CLI_THROW_MESSAGE(Utils::ErrorCode::kUnexpected, e.getMessage(),
                      "Locking the store failed with: " << e.what());
  }
}

void CLIVexaServiceManager::_initVexa() {
  CLI_TRACE_SCOPE();
  if (!_isCertStoreInitialized()) _initCertStore();
  try {
    _productId = Daxo::createProductId("TOVI", "ridaviz", "1");
    _applicationId = Daxo::createApplicationId(_productId, _instanceName());
    _application = Daxo::getApplication(_applicationId);
    Daxo::IApplication* application = Daxo::RT::checkDeref(_application);
    application->setProperty("DAXO_LIBRARY_PATH", CLIPath::getBinDir());
    application->setStoreDirectory(storeDirectory());
    application->registerPassphraseProvider(this);
    _serviceLocator = application->getServiceLocator();
  } catch (const Daxo::EXCEPTIONS::DaxoException& e) {
    CLI_THROW_MESSAGE(Utils::ErrorCode::kUnexpected, e.getMessage(), "_initVexa failed with: " << e.what());
  }
}

bool CLIVexaServiceManager::_isCertStoreInitialized() {
  std::string directory = storeDirectory();
  for (const char* name : Vexa::kStoreFileNames) {
    if (!isRegularFile(CLIPath::join(directory, name))) return false;
  }
  return true;
}

void CLIVexaServiceManager::_initCertStore() {
  CLI_TRACE_SCOPE();
  std::string directory = storeDirectory();
  _mkdirp(directory);
  try {
    for (const fs::directory_entry& entry : fs::directory_iterator(templateDirectory())) {
      if (entry.is_regular_file())
        _copyFile(entry.path().string(), CLIPath::join(directory, entry.path().filename()));
    }
    _createEmptyFile(lockboxFlag());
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

void CLIVexaServiceManager::backup() {
  CLI_TRACE_SCOPE();
  if (_instance == nullptr) {
    CLI_TRACE_DEBUG("No modifications - no backup");
    return;
  }
  _checkDiskSpace();
  const std::string store = storeDirectory();
  const std::string backupDir = backupDirectory();
  std::error_code ignored;
  if (!fs::is_directory(backupDir, ignored)) {
    try {
      createPrivateDirectories(backupDir);
    } catch (const std::runtime_error& e) {
      CLI_THROW(Utils::ErrorCode::kUnexpected, "Failed to create backup directory with: " << e.what());
    }
  }
  const std::string flag = completionFlag();
  const std::string backupLockboxFlag = CLIPath::join(backupDir, kLockboxFlagName);
  bool hadBackup = isRegularFile(flag);
  if (hadBackup) {
    CLI_TRACE_DEBUG("Backuping backup");
    try {
      for (const char* name : Vexa::kStoreFileNames) {
        std::string copy = CLIPath::join(backupDir, name);
        _copyFile(copy, copy + kTemporarySuffix);
      }
      if (isRegularFile(backupLockboxFlag))
        _copyFile(backupLockboxFlag, backupLockboxFlag + kTemporarySuffix);
    } catch (const Utils::CLIException&) {
      // A previous backup that cannot even be copied cannot be put back either; it must not keep
      // every later backup from replacing it.
      CLI_TRACE_WARN("The previous backup cannot be kept; replacing it");
      hadBackup = false;
    }
  }
  CLI_TRACE_DEBUG("Starting backup");
  BackupGuard guard(hadBackup, &_failoverResoreBackup);
  CLI_TRACE_DEBUG("Removing completion flag");
  _rmf(flag);
  CLI_TRACE_DEBUG("Backuping VEXA lockbox");
  for (const char* name : Vexa::kStoreFileNames) {
    _copyFile(CLIPath::join(store, name), CLIPath::join(backupDir, name));
  }
  if (isRegularFile(lockboxFlag())) _copyFile(lockboxFlag(), backupLockboxFlag);
  CLI_TRACE_DEBUG("Creating completion flag");
  _createEmptyFile(flag);
  guard.dismiss();
  CLI_TRACE_DEBUG("Backup complete");
}

void CLIVexaServiceManager::_failoverResoreBackup() {
  CLI_TRACE_SCOPE();
  try {
    const std::string backupDir = backupDirectory();
    for (const char* name : Vexa::kStoreFileNames) {
      std::string copy = CLIPath::join(backupDir, name);
      _moveFile(copy + kTemporarySuffix, copy);
    }
    const std::string backupLockboxFlag = CLIPath::join(backupDir, kLockboxFlagName);
    if (isRegularFile(backupLockboxFlag + kTemporarySuffix)) {
      _moveFile(backupLockboxFlag + kTemporarySuffix, backupLockboxFlag);
    } else {
      _rmf(backupLockboxFlag);
    }
    _createEmptyFile(completionFlag());
  } catch (...) {
    CLI_TRACE_ERROR("Restoring the previous backup failed");
  }
}

void CLIVexaServiceManager::_restoreBackup() {
  CLI_TRACE_SCOPE();
  _checkDiskSpace();
  if (!isRegularFile(completionFlag())) CLI_THROW(Utils::ErrorCode::kUnexpected, "There is no backup");
  CLI_TRACE_DEBUG("Restoring backup");
  const std::string store = storeDirectory();
  const std::string backupDir = backupDirectory();
  for (const char* name : Vexa::kStoreFileNames) {
    _copyFile(CLIPath::join(backupDir, name), CLIPath::join(store, name));
  }
  const std::string backupLockboxFlag = CLIPath::join(backupDir, kLockboxFlagName);
  if (isRegularFile(backupLockboxFlag)) {
    _copyFile(backupLockboxFlag, lockboxFlag());
  } else {
    _rmf(lockboxFlag());
  }
}

// Everything of the store directory goes, the backup with it, except the lock file: it stays in
// place while this process holds its lock, so that a process waiting for the lock gets the same
// file and not one that a later process creates anew.
void CLIVexaServiceManager::_removeLockbox() {
  CLI_TRACE_SCOPE();
  const std::string store = storeDirectory();
  std::vector<std::string> entries;
  try {
    for (const fs::directory_entry& entry : fs::directory_iterator(store)) {
      if (entry.path().filename() != Vexa::StoreLock::kFileName) entries.push_back(entry.path().string());
    }
  } catch (const std::exception& e) {
    CLI_TRACE_WARN("Could not list: " << store << " with: " << e.what());
  }
  for (const std::string& entry : entries) _rmrf(entry);
}

void CLIVexaServiceManager::_createEmptyFile(const std::string& path) {
  CLI_TRACE_DEBUG("Creating file " << path);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.close();
  if (file.fail()) CLI_THROW(Utils::ErrorCode::kUnexpected, "Failed to create file: " << path);
  std::error_code ignored;
  fs::permissions(path, kPrivateFile, ignored);
}

void CLIVexaServiceManager::_mkdirp(const std::string& path) {
  std::error_code ignored;
  if (fs::is_directory(path, ignored)) {
    CLI_TRACE_DEBUG(path << " already exists");
    return;
  }
  try {
    createPrivateDirectories(path);
  } catch (const std::runtime_error& e) {
    CLI_THROW(Utils::ErrorCode::kUnexpected, "create_directory call failed with " << e.what());
  }
}

void CLIVexaServiceManager::_copyFile(const std::string& from, const std::string& to) {
  CLI_TRACE_DEBUG("Copying " << from << " to " << to);
  try {
    // A directory where a store file belongs goes as a whole, so that a restore can replace it.
    if (existsNoFollow(to)) fs::remove_all(to);
    fs::copy_file(from, to);
    fs::permissions(to, kPrivateFile);
  } catch (const std::runtime_error& e) {
    CLI_THROW(Utils::ErrorCode::kUnexpected, "copy_file call failed with " << e.what());
  }
}

void CLIVexaServiceManager::_moveFile(const std::string& from, const std::string& to) {
  CLI_TRACE_DEBUG("Moving " << from << " to " << to);
  try {
    if (existsNoFollow(to)) fs::remove_all(to);
    fs::rename(from, to);
  } catch (const std::runtime_error& e) {
    CLI_THROW(Utils::ErrorCode::kUnexpected, "rename call failed with " << e.what());
  }
}

void CLIVexaServiceManager::_rmf(const std::string& path) {
  CLI_TRACE_DEBUG("Deleting " << path);
  try {
    if (existsNoFollow(path)) fs::remove(path);
  } catch (const std::runtime_error& e) {
    CLI_TRACE_WARN("Could not delete: " << path << " with: " << e.what());
  }
}

void CLIVexaServiceManager::_rmrf(const std::string& path) {
  CLI_TRACE_DEBUG("Deleting " << path);
  if (!existsNoFollow(path)) return;
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(path, error))) {
    std::vector<std::string> entries;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      entries.push_back(it->path().string());
    }
    if (error) CLI_TRACE_WARN("Could not list: " << path << " with: " << error.message());
    for (const std::string& entry : entries) _rmrf(entry);
  }
  _rmf(path);
}

}  // namespace Client
}  // namespace RIDAVIZ
