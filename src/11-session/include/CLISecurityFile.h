#pragma once

#include <functional>
#include <list>
#include <string>

#include "DaxoLockbox.h"

namespace RIDAVIZ {
namespace Client {

// The saved settings in the lockbox: the default target, and per target (address and port) the
// saved user name, password and scheme, with the list of targets that have saved credentials.
// Values are strings under the keys built below; traces name keys, never values. Failures of the
// lockbox become CLIException 0x1000010 (system failure, a stored value that does not convert) or
// 0x1000011 (a key or value the lockbox rejects, empty credentials); removals never fail.
class SecurityFile {
 public:
  // Opens the lockbox through the secure storage manager (which may create and open the store).
  SecurityFile();
  // Works on the given lockbox service.
  explicit SecurityFile(Daxo::RT::SmartPointer<Daxo::LKBX::ILockboxService> lockbox);
  // Runs `activity` (a settings command's reads and changes) as one commit of the store, so that
  // a run killed at any moment leaves all of its changes or none, and a parallel run's changes are
  // kept. It must not wait at the console or on the network. A commit that fails throws CLIException
  // 0x1000002 and changes nothing.
  void atomically(const std::function<void()>& activity);
  virtual ~SecurityFile();
  SecurityFile(const SecurityFile&) = delete;
  SecurityFile& operator=(const SecurityFile&) = delete;

  static std::string getDefaultAddressProp();
  static std::string getDefaultPortProp();
  static std::string getDefaultSecuredProp();
  // "TOVI_SEC_ADDRESS_" + address + "_PORT_" + port.
  static std::string getSecAddressPrefix(const std::string& address, unsigned int port);
  static std::string getSecSecuredProp(const std::string& address, unsigned int port);
  static std::string getSecSecuredProp(const std::string& prefix);
  static std::string getSecUserProp(const std::string& address, unsigned int port);
  static std::string getSecUserProp(const std::string& prefix);
  static std::string getSecPasswordProp(const std::string& address, unsigned int port);
  static std::string getSecPasswordProp(const std::string& prefix);

  std::string getLockboxProp(const std::string& key, const std::string& defaultValue);
  void setLockboxProp(const std::string& key, const std::string& value);
  void rmLockboxProp(const std::string& key);

  void setDefault(const std::string& address, unsigned int port, bool secured);
  // The saved default target, or 127.0.0.1, 443, secured.
  void getDefault(std::string& address, unsigned int& port, bool& secured);

  // Throws 0x1000011 for an empty user name or password (nothing is written then).
  void addSecurity(const std::string& address, unsigned int port, bool secured, const std::string& user,
                   const std::string& password);
  void removeSecurity(const std::string& address, unsigned int port);
  // The saved credentials of the target and its scheme; empty credentials and secured when the
  // entry is not complete.
  void getSecurity(const std::string& address, unsigned int port, std::string& user, std::string& password,
                   bool& secured);
  // Removes every saved credential; the default target stays.
  void cleanupSecurity();

  std::list<std::string> getHostList();
  void saveHostList(const std::list<std::string>& hosts);
  void addHostInfo(const std::string& address, unsigned int port);
  void removeHostInfo(const std::string& address, unsigned int port);

 private:
  enum class Removal { None, One, All };
  // Once the removal is committed: tells the storage manager (whose store this is), which looks
  // after the damaged files kept aside that may still hold the removed credentials.
  void _removed(Removal removal);

  Daxo::RT::SmartPointer<Daxo::LKBX::ILockboxService> _lockbox;
  bool _managed = false;  // the lockbox is the storage manager's
  bool _inActivity = false;
  Removal _pendingRemoval = Removal::None;
};

}  // namespace Client
}  // namespace RIDAVIZ
