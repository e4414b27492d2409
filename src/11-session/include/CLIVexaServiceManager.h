#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Daxo.h"
#include "DaxoCertService.h"
#include "DaxoLockbox.h"
#include "LifeCycle.h"

namespace RIDAVIZ {
namespace Client {

// The one owner of the open secure storage platform in a process. Created on first use by the
// security file and the certificate store, it loads and mounts the lockbox library, seeds and
// initialises the user's store when needed, opens it (restoring the backup, or as a last resort
// starting a new store, when it is damaged) and hands out the platform services. At the end of a
// run the driver calls backup() (not after a caught failure) and then cleanup().
//
// The store's lock is held only while the store is read into memory (with any recovery) and while
// the backup runs; every change takes it again for its own commit (Vexa::Store::update), so a run
// waiting at the console or on the network never holds up another run.
//
// The store engine's LifeCycle owns the files of the store directory and its backup; the manager asks
// it to open, repair and back up the store and tells the user what a repair did. Only damage is
// repaired (from a backup that verifies, or as a last resort by keeping the damaged files aside
// and starting a new store). Any other failure (permissions, something other than a regular file
// in the way, a file larger than the reader accepts, a store directory that others can change) is
// a CLIException 0x1000002 with a line on standard error naming the file and the reason, and no
// file is touched.
class CLIVexaServiceManager : public Daxo::PassphraseProvider {
 public:
  // Bytes that must be free on the volume of the user's data directory.
  static constexpr uint64_t kRequiredFreeSpace = 10485760;

  // The manager, created on the first call (and again after cleanup). Throws CLIException.
  static CLIVexaServiceManager* getInstance();
  // Backs the store up when this run committed a change or the backup was missing, incomplete or
  // older than the store when it was opened (only a store whose every record verifies is copied);
  // does nothing when no manager was created in this run. Throws CLIException.
  static void backup();
  // Destroys the manager if one was created; this releases the store's lock.
  static void cleanup();

  Daxo::RT::SmartPointer<Daxo::LKBX::ILockboxService> getLockBoxService();
  Daxo::RT::SmartPointer<Daxo::CERT::ICertService> getCertificateService();

  std::string getPassphrase(const std::string& storeDirectory, unsigned int attempt) override;
  static std::string getPassphrase();

  // After saved credentials were removed: with `all`, deletes the damaged files kept aside (they
  // may hold older credentials); otherwise says on standard error how many sets of them are kept.
  void credentialsRemoved(bool all);

  ~CLIVexaServiceManager() override;
  CLIVexaServiceManager(const CLIVexaServiceManager&) = delete;
  CLIVexaServiceManager& operator=(const CLIVexaServiceManager&) = delete;

  // Places of the store, from the user's data directory and the program's directory.
  static std::string storeDirectory();
  static std::string templateDirectory();
  // Throws CLIException 0x1000020 when `freeBytes` is below kRequiredFreeSpace.
  static void checkFreeSpace(uint64_t freeBytes);

 private:
  CLIVexaServiceManager();

  static void _createInstance();
  Vexa::LifeCycle _lifeCycle();
  void _openStore();
  // True when the store opened; false when it is damaged. Throws CLIException for anything else.
  bool _initVexa();
  void _initCertStore();
  Daxo::RT::SmartPointer<Daxo::SVC::IService> _retrieveService(const std::string& name);
  static void _checkDiskSpace();
  static void _announce(const Vexa::LifeCycle& lifeCycle, const Vexa::Report& report);
  static void _announcePending(const Vexa::LifeCycle& lifeCycle);
  // Repairs the open store after a read found damage in it.
  void _repairDamage();
  static std::string _instanceName();

  Daxo::RT::SmartPointer<Daxo::IProductId> _productId;
  Daxo::RT::SmartPointer<Daxo::IApplicationId> _applicationId;
  Daxo::RT::SmartPointer<Daxo::IApplication> _application;
  Daxo::RT::SmartPointer<Daxo::SVC::IServiceLocator> _serviceLocator;

  // Set once this run deleted the damaged files kept aside: a damaged backup found later is then
  // removed rather than kept.
  bool _discardDamaged = false;
  // Whether the backup was complete and not older than the store when it was opened.
  bool _backupCurrent = false;

  static CLIVexaServiceManager* _instance;
  static std::mutex _instanceMutex;
};

}  // namespace Client
}  // namespace RIDAVIZ
