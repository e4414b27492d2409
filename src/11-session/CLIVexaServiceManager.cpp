#include "CLIVexaServiceManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "CLIConsoleUtils.h"
#include "CLIPathUtils.h"
#include "CLIStorageInfo.h"
#include "CLITrace.h"
#include "CLIUserId.h"
#include "CLIVbxLoader.h"
#include "Crypto.h"
#include "LifeCycle.h"
#include "PosixIO.h"
#include "Store.h"
#include "StoreExceptions.h"
#include "VexaAdmin.h"
#include "Warnings.h"

#ifndef RIDAVIZ_VEXA_INSTANCE_CONSTANT
#error "RIDAVIZ_VEXA_INSTANCE_CONSTANT must be set by the build"
#endif
#ifndef RIDAVIZ_VEXA_PASSPHRASE_CONSTANT
#error "RIDAVIZ_VEXA_PASSPHRASE_CONSTANT must be set by the build"
#endif

namespace RIDAVIZ {
namespace Client {

CLIVexaServiceManager* CLIVexaServiceManager::_instance = nullptr;
std::mutex CLIVexaServiceManager::_instanceMutex;

namespace {

static_assert(sizeof(RIDAVIZ_VEXA_INSTANCE_CONSTANT) == 27 + 1, "the instance constant has 27 characters");
static_assert(sizeof(RIDAVIZ_VEXA_PASSPHRASE_CONSTANT) == 32 + 1,
              "the passphrase constant has 32 characters");

constexpr char kRestoredNotice[] =
    "The CLI client settings were restored from their backup; changes made after that backup may be "
    "missing.\n";
constexpr char kCorruptedNotice[] = "VEXA Lockbox is corrupted. Deleting existing database.\n";

void traceStoreWarning(const std::string& text) { CLI_TRACE_WARN(text); }

// Runs a step of the store's life cycle. A refusal (a failure that is not damage, which moved
// nothing) is told on standard error with the file and the reason; every failure ends the run
// with 0x1000002.
template <typename Step>
auto lifeCycleStep(const char* what, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const Daxo::EXCEPTIONS::StoreRefusedException& e) {
    Platform::writeString(e.getMessage() + "\n", true);
    CLI_THROW_MESSAGE(Utils::ErrorCode::kUnexpected, e.getMessage(), what << " refused: " << e.what());
  } catch (const Daxo::EXCEPTIONS::DaxoException& e) {
    CLI_THROW_MESSAGE(Utils::ErrorCode::kUnexpected, e.getMessage(), what << " failed with: " << e.what());
  }
}

std::string joined(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += (text.empty() ? "" : ", ") + path;
  return text;
}

}  // namespace

std::string CLIVexaServiceManager::storeDirectory() {
  // Nothing is created here: the store's walk judges the whole path first (LifeCycle::prepareDirectory),
  // then creates what is missing.
  return CLIPath::join(CLIPath::join(CLIPath::join(CLIPath::findUserHome(), ".brenlo"), "ridaviz"), "cert");
}

std::string CLIVexaServiceManager::templateDirectory() { return CLIPath::join(CLIPath::getBinDir(), "cert"); }

std::string CLIVexaServiceManager::_instanceName() {
  return Platform::getCurrentUserId() + RIDAVIZ_VEXA_INSTANCE_CONSTANT;
}

std::string CLIVexaServiceManager::getPassphrase(const std::string&, unsigned int) { return getPassphrase(); }

std::string CLIVexaServiceManager::getPassphrase() {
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

Vexa::LifeCycle CLIVexaServiceManager::_lifeCycle() {
  return Vexa::LifeCycle(
      storeDirectory(), [] { return getPassphrase(); }, [this] { _initCertStore(); });
}

// Tells the user what a repair did; under the store's lock. A last resort's mark goes once its
// lines are written (a run killed before leaves it, and the next run tells).
void CLIVexaServiceManager::_announce(const Vexa::LifeCycle& lifeCycle, const Vexa::Report& report) {
  if (report.restored) {
    CLI_TRACE_WARN("The store was restored from its backup");
    Platform::writeString(kRestoredNotice, true);
  }
  if (report.lastResort) {
    CLI_TRACE_WARN("!!!REMOVING EXISTING DATABASE!!!");
    Platform::writeString(kCorruptedNotice, true);
    if (!report.setAside.empty())
      Platform::writeString("The damaged files are kept as " + joined(report.setAside) + ".\n", true);
    try {
      lifeCycle.announced();
    } catch (const Daxo::EXCEPTIONS::DaxoException& e) {
      // The next run tells again.
      CLI_TRACE_WARN("The store's mark stays: " << e.getMessage());
    }
  }
  if (report.newStoreBesideSetAside) {
    CLI_TRACE_WARN("The store files are gone; a new store starts beside the files kept aside");
    Platform::writeString("The CLI client settings start empty; the damaged files kept in " +
                              storeDirectory() + " (*.damaged-*) stay there.\n",
                          true);
  }
}

// Makes sure a store is there to use, under its lock: opens it, or makes the first one, or repairs
// it. The lock is released on return.
void CLIVexaServiceManager::_openStore() {
  CLI_TRACE_SCOPE();
  Vexa::setWarningSink(traceStoreWarning);
  Vexa::LifeCycle lifeCycle = _lifeCycle();
  lifeCycleStep("Preparing the store directory", [&] { lifeCycle.prepareDirectory(); });
  const std::unique_ptr<Vexa::StoreLock> lock =
      lifeCycleStep("Locking the store", [&] { return lifeCycle.lock(); });
  const Vexa::LifeCycle::State state =
      lifeCycleStep("Looking at the store", [&] { return lifeCycle.inspect(); });
  if (state == Vexa::LifeCycle::State::FirstRun) {
    lifeCycleStep("Creating the store", [&] { lifeCycle.createStore(false); });
    if (!_initVexa()) CLI_THROW(Utils::ErrorCode::kUnexpected, "A new store does not open");
  } else if (state != Vexa::LifeCycle::State::Ready || !_initVexa()) {
    CLI_TRACE_WARN("First-chance VEXA initialization failed");
    _announce(lifeCycle, lifeCycleStep("Repairing the store", [&] { return lifeCycle.repair(false); }));
    if (!_initVexa()) CLI_THROW(Utils::ErrorCode::kUnexpected, "The repaired store does not open");
  }
  _announcePending(lifeCycle);
  // A run killed before every copy lost what its commit removed: finished before anything else.
  lifeCycleStep("Rewriting the store's copies", [&] { lifeCycle.finishScrub(); });
  // Judged now, under the lock: a run that changes nothing then looks at no file at its end.
  _backupCurrent = lifeCycle.backupIsCurrent();
}

// A last resort whose announcement a killed run did not finish is told now.
void CLIVexaServiceManager::_announcePending(const Vexa::LifeCycle& lifeCycle) {
  const std::optional<Vexa::Report> pending =
      lifeCycleStep("Looking at the store's mark", [&] { return lifeCycle.pendingAnnouncement(); });
  if (pending) _announce(lifeCycle, *pending);
}

// Opening checks the store's header and index; each entry is checked when it is read. Damage found
// then is repaired as on open, under the store's lock (a run that waited for it finds the store
// repaired, and leaves it).
void CLIVexaServiceManager::_repairDamage() {
  CLI_TRACE_SCOPE();
  CLI_TRACE_WARN("Damage found in the open store");
  Vexa::LifeCycle lifeCycle = _lifeCycle();
  const std::unique_ptr<Vexa::StoreLock> lock =
      lifeCycleStep("Locking the store", [&] { return lifeCycle.lock(); });
  _announce(lifeCycle, lifeCycleStep("Repairing the store", [&] { return lifeCycle.repair(true); }));
  _announcePending(lifeCycle);
}

void CLIVexaServiceManager::credentialsRemoved(bool all) {
  CLI_TRACE_SCOPE();
  Vexa::LifeCycle lifeCycle = _lifeCycle();
  const std::unique_ptr<Vexa::StoreLock> lock =
      lifeCycleStep("Locking the store", [&] { return lifeCycle.lock(); });
  if (all) {
    lifeCycle.removeSetAside();
    _discardDamaged = true;
    return;
  }
  if (const std::size_t sets = lifeCycle.setAsideSets()) {
    Platform::writeString(std::to_string(sets) + (sets == 1 ? " set" : " sets") +
                              " of damaged files kept in " + storeDirectory() +
                              " may still hold older credentials; -removeAllUsers deletes them.\n",
                          true);
  }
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
    // Not damage: nothing is repaired or moved, and the user learns which file and why.
    Platform::writeString(e.getMessage() + "\n", true);
    CLI_THROW_MESSAGE(Utils::ErrorCode::kUnexpected, e.getMessage(), "_initVexa failed with: " << e.what());
  }
}

void CLIVexaServiceManager::_initCertStore() {
  CLI_TRACE_SCOPE();
  std::string directory = storeDirectory();
  try {
    _lifeCycle().seed(templateDirectory());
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
  // The data directory may not exist yet: the space is that of the file system it will be made in.
  std::string place = CLIPath::findUserHome();
  struct stat info;
  while (PosixIO::statusOf(place, info) != 0 && place.size() > 1) {
    const std::string::size_type slash = place.find_last_of('/');
    place = slash == 0 || slash == std::string::npos ? "/" : place.substr(0, slash);
  }
  checkFreeSpace(Platform::getStorageFreeSpace(place));
}

void CLIVexaServiceManager::backup() {
  CLI_TRACE_SCOPE();
  if (_instance == nullptr) {
    CLI_TRACE_DEBUG("No modifications - no backup");
    return;
  }
  bool committed = _instance->_serviceLocator && _instance->_serviceLocator->commits() > 0;
  Vexa::LifeCycle lifeCycle = _instance->_lifeCycle();
  if (!committed && _instance->_backupCurrent) {
    CLI_TRACE_DEBUG("No modifications - no backup");
    return;
  }
  _checkDiskSpace();
  CLI_TRACE_DEBUG("Backuping VEXA lockbox");
  try {
    lifeCycle.backup(_instance->_discardDamaged);
  } catch (const Daxo::EXCEPTIONS::DaxoException& e) {
    CLI_THROW_MESSAGE(Utils::ErrorCode::kUnexpected, e.getMessage(), "The backup failed with: " << e.what());
  }
  CLI_TRACE_DEBUG("Backup complete");
}

}  // namespace Client
}  // namespace RIDAVIZ
