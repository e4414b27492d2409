#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Daxo.h"
#include "DaxoCertService.h"
#include "DaxoLockbox.h"

namespace Vexa {
class StoreLock;
}

namespace RIDAVIZ {
namespace Client {

// The one owner of the open secure storage platform in a process. Created on first use by the
// security file and the certificate store, it loads and mounts the lockbox library, seeds and
// initialises the user's store when needed, opens it (restoring the backup, or as a last resort
// recreating the store, when it does not open) and hands out the platform services. It holds the
// store's lock from before the store is opened until it is destroyed, so parallel runs of the
// same user take turns. At the end of a run the driver calls backup() (not after a caught failure)
// and then cleanup().
class CLIVexaServiceManager : public Daxo::PassphraseProvider {
 public:
  // Bytes that must be free on the volume of the user's data directory.
  static constexpr uint64_t kRequiredFreeSpace = 10485760;

  // The manager, created on the first call (and again after cleanup). Throws CLIException.
  static CLIVexaServiceManager* getInstance();
  // Copies the store files to the backup directory, guarded by the completion flag; does nothing
  // when no manager was created in this run. Throws CLIException.
  static void backup();
  // Destroys the manager if one was created; this releases the store's lock.
  static void cleanup();

  Daxo::RT::SmartPointer<Daxo::LKBX::ILockboxService> getLockBoxService();
  Daxo::RT::SmartPointer<Daxo::CERT::ICertService> getCertificateService();

  std::string getPassphrase(const std::string& storeDirectory, unsigned int attempt) override;

  ~CLIVexaServiceManager() override;
  CLIVexaServiceManager(const CLIVexaServiceManager&) = delete;
  CLIVexaServiceManager& operator=(const CLIVexaServiceManager&) = delete;

  // Places of the store, from the user's data directory and the program's directory.
  static std::string storeDirectory();
  static std::string templateDirectory();
  static std::string backupDirectory();
  static std::string completionFlag();
  static std::string lockboxFlag();
  // Throws CLIException 0x1000020 when `freeBytes` is below kRequiredFreeSpace.
  static void checkFreeSpace(uint64_t freeBytes);

 private:
  CLIVexaServiceManager();

  static void _createInstance();
  void _lockStore();
  void _initVexa();
  void _initCertStore();
  Daxo::RT::SmartPointer<Daxo::SVC::IService> _retrieveService(const std::string& name);
  static bool _isCertStoreInitialized();
  static void _checkDiskSpace();
  void _removeLockbox();
  static void _restoreBackup();
  static void _failoverResoreBackup();
  static std::string _instanceName();

  static void _createEmptyFile(const std::string& path);
  static void _mkdirp(const std::string& path);
  static void _copyFile(const std::string& from, const std::string& to);
  static void _moveFile(const std::string& from, const std::string& to);
  static void _rmf(const std::string& path);
  static void _rmrf(const std::string& path);

  // Declared first, so that it is released last.
  std::unique_ptr<Vexa::StoreLock> _storeLock;
  Daxo::RT::SmartPointer<Daxo::IProductId> _productId;
  Daxo::RT::SmartPointer<Daxo::IApplicationId> _applicationId;
  Daxo::RT::SmartPointer<Daxo::IApplication> _application;
  Daxo::RT::SmartPointer<Daxo::SVC::IServiceLocator> _serviceLocator;

  static CLIVexaServiceManager* _instance;
  static std::mutex _instanceMutex;
};

}  // namespace Client
}  // namespace RIDAVIZ
