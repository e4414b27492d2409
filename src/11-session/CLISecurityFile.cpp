/*
 * Keeps per-server credentials and a default server in a lockbox service, under text keys built
 * from a fixed prefix, the address and the port. Each server has secured, user and password
 * entries, and one key holds a comma-joined list of server prefixes so that cleanupSecurity can
 * find them all. Lockbox exceptions become CLIExceptions with settings or credentials codes;
 * removals only trace them. atomically runs an activity through the lockbox's runAtomically, and
 * removals made inside it reach the service manager only after the outermost activity ends, and
 * only for an instance built by the default constructor.
 */
#include "CLISecurityFile.h"

#include <boost/lexical_cast.hpp>

#include "CLITrace.h"
#include "CLIVexaServiceManager.h"
#include "DaxoExceptions.h"

namespace RIDAVIZ {
namespace Client {

namespace {

using Daxo::EXCEPTIONS::DaxoException;
using Daxo::EXCEPTIONS::InvalidArgumentException;
using Daxo::EXCEPTIONS::ObjectNotFoundException;
using Daxo::EXCEPTIONS::SystemException;

const char kDefaultPrefix[] = "TOVI_SEC_FILE_DEFAULT_";
const char kHostListKey[] = "TOVI_SEC_ALL_HOSTS_LIST";
// getDefault returns these when a key is absent; the port and secured texts are parsed like stored
// ones, so "1" reads as true.
const char kDefaultAddress[] = "127.0.0.1";
const char kDefaultPort[] = "443";
const char kDefaultSecured[] = "1";

// Boost's lexical_cast<bool> accepts only "0" and "1", so this is the form read back by getDefault
// and getSecurity.
std::string flagText(bool flag) { return flag ? "1" : "0"; }

// Split at every ","; adjacent separators give empty items, an empty text no item.
std::list<std::string> splitHostList(const std::string& text) {
  std::list<std::string> items;
  if (text.empty()) return items;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type comma = text.find(',', start);
    // For "a,,b" this pushes "a", then "" (comma found at start), then "b" once find returns npos;
    // "a," ends with an empty item.
    items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

// Inside a handler of a lockbox exception: its code as a settings failure.
[[noreturn]] void throwLockboxFailure() {
  // Must run inside a catch handler, since it rethrows the exception being handled; handlers are
  // tried in order, so the two named kinds get their own code before the DaxoException fallback.
  try {
    throw;
  } catch (const SystemException& e) {
    CLI_THROW(Utils::ErrorCode::kSettingsCorrupted, "LockBox failed with SystemException: " << e.what());
  } catch (const InvalidArgumentException&) {
    CLI_THROW(Utils::ErrorCode::kCredentialsRequired, "LockBox failed with InvalidArgumentException");
  } catch (const DaxoException& e) {
    CLI_THROW(Utils::ErrorCode::kSettingsCorrupted, "LockBox failed with DaxoException: " << e.what());
  }
}

}  // namespace

SecurityFile::SecurityFile() {
  CLI_TRACE_SCOPE();
  _lockbox = CLIVexaServiceManager::getInstance()->getLockBoxService();
  // Only this constructor sets _managed, which _removed requires before telling the service
  // manager about removed credentials.
  _managed = true;
}

SecurityFile::SecurityFile(Daxo::RT::SmartPointer<Daxo::LKBX::ILockboxService> lockbox)
    : _lockbox(std::move(lockbox)) {}

SecurityFile::~SecurityFile() = default;

void SecurityFile::atomically(const std::function<void()>& activity) {
  CLI_TRACE_SCOPE();
  // A nested call finds _inActivity already set and is not outermost; only the outermost call
  // clears the flag and delivers a pending removal.
  const bool outermost = !_inActivity;
  _inActivity = true;
  try {
    Daxo::RT::checkDeref(_lockbox)->runAtomically(activity);
  } catch (const DaxoException& e) {
    if (outermost) _inActivity = false;
    CLI_THROW(Utils::ErrorCode::kUnexpected, "Saving the settings failed with: " << e.what());
  } catch (...) {
    if (outermost) _inActivity = false;
    throw;
  }
  if (!outermost) return;
  _inActivity = false;
  // The pending removal is reset before notifying, so the next activity starts with none even if
  // the notification throws.
  const Removal removal = _pendingRemoval;
  _pendingRemoval = Removal::None;
  if (removal != Removal::None) _removed(removal);
}

void SecurityFile::_removed(Removal removal) {
  if (!_managed) return;
  if (_inActivity) {
    // The store's lock is held until the activity commits.
    if (_pendingRemoval != Removal::All) _pendingRemoval = removal;
    return;
  }
  CLIVexaServiceManager::getInstance()->credentialsRemoved(removal == Removal::All);
}

std::string SecurityFile::getDefaultAddressProp() { return std::string(kDefaultPrefix) + "ADDRESS"; }
std::string SecurityFile::getDefaultPortProp() { return std::string(kDefaultPrefix) + "PORT"; }
std::string SecurityFile::getDefaultSecuredProp() { return std::string(kDefaultPrefix) + "SECURED"; }

std::string SecurityFile::getSecAddressPrefix(const std::string& address, unsigned int port) {
  return std::string("TOVI_SEC") + "_ADDRESS_" + address + "_PORT_" + boost::lexical_cast<std::string>(port);
}

std::string SecurityFile::getSecSecuredProp(const std::string& address, unsigned int port) {
  return getSecSecuredProp(getSecAddressPrefix(address, port));
}
std::string SecurityFile::getSecSecuredProp(const std::string& prefix) { return prefix + "_SECURED"; }
std::string SecurityFile::getSecUserProp(const std::string& address, unsigned int port) {
  return getSecUserProp(getSecAddressPrefix(address, port));
}
std::string SecurityFile::getSecUserProp(const std::string& prefix) { return prefix + "_USER"; }
std::string SecurityFile::getSecPasswordProp(const std::string& address, unsigned int port) {
  return getSecPasswordProp(getSecAddressPrefix(address, port));
}
std::string SecurityFile::getSecPasswordProp(const std::string& prefix) { return prefix + "_PASSWORD"; }

// The default is returned only when the key is absent; every other lockbox failure throws through
// throwLockboxFailure, which never returns.
std::string SecurityFile::getLockboxProp(const std::string& key, const std::string& defaultValue) {
  CLI_TRACE_SCOPE();
  CLI_TRACE_DEBUG("Reading lockbox key " << key);
  try {
    return Daxo::RT::checkDeref(_lockbox)->get(key);
  } catch (const ObjectNotFoundException&) {
    CLI_TRACE_WARN("No object: " << key);
    return defaultValue;
  } catch (const DaxoException&) {
    throwLockboxFailure();
  }
}

void SecurityFile::setLockboxProp(const std::string& key, const std::string& value) {
  CLI_TRACE_SCOPE();
  CLI_TRACE_DEBUG("Writing lockbox key " << key);
  try {
    Daxo::LKBX::ILockboxService* lockbox = Daxo::RT::checkDeref(_lockbox);
    // Existing keys are updated and new ones added; an ObjectNotFoundException here is reported as
    // corrupted settings rather than a missing value.
    if (lockbox->exists(key)) {
      lockbox->update(key, value);
    } else {
      lockbox->add(key, value);
    }
  } catch (const ObjectNotFoundException&) {
    CLI_THROW(Utils::ErrorCode::kSettingsCorrupted, "LockBox failed with ObjectNotFoundException");
  } catch (const DaxoException&) {
    throwLockboxFailure();
  }
}

// Best effort: every lockbox failure is traced and swallowed, so removeSecurity and
// cleanupSecurity go on with the remaining keys.
void SecurityFile::rmLockboxProp(const std::string& key) {
  CLI_TRACE_SCOPE();
  CLI_TRACE_DEBUG("Removing lockbox key " << key);
  try {
    Daxo::LKBX::ILockboxService* lockbox = Daxo::RT::checkDeref(_lockbox);
    if (lockbox->exists(key)) lockbox->remove(key);
  } catch (const ObjectNotFoundException&) {
    CLI_TRACE_WARN("LockBox failed with ObjectNotFoundException");
  } catch (const SystemException& e) {
    CLI_TRACE_WARN("LockBox failed with SystemException: " << e.what());
  } catch (const InvalidArgumentException&) {
    CLI_TRACE_WARN("LockBox failed with InvalidArgumentException");
  } catch (const DaxoException& e) {
    CLI_TRACE_WARN("LockBox failed with DaxoException: " << e.what());
  }
}

void SecurityFile::setDefault(const std::string& address, unsigned int port, bool secured) {
  CLI_TRACE_SCOPE();
  try {
    // Three separate writes; when one fails, the earlier ones stay written unless the caller runs
    // this inside atomically.
    setLockboxProp(getDefaultAddressProp(), address);
    setLockboxProp(getDefaultPortProp(), boost::lexical_cast<std::string>(port));
    setLockboxProp(getDefaultSecuredProp(), flagText(secured));
  } catch (const boost::bad_lexical_cast&) {
    CLI_THROW(Utils::ErrorCode::kUnexpected, "lexical_cast failed");
  }
}

void SecurityFile::getDefault(std::string& address, unsigned int& port, bool& secured) {
  CLI_TRACE_SCOPE();
  // Missing keys fall back to the defaults above; a stored port that is no unsigned int or a
  // secured text other than "0" or "1" throws kSettingsCorrupted.
  std::string portText = getLockboxProp(getDefaultPortProp(), kDefaultPort);
  std::string securedText = getLockboxProp(getDefaultSecuredProp(), kDefaultSecured);
  std::string addressText = getLockboxProp(getDefaultAddressProp(), kDefaultAddress);
  try {
    port = boost::lexical_cast<unsigned int>(portText);
    secured = boost::lexical_cast<bool>(securedText);
  } catch (const boost::bad_lexical_cast&) {
    CLI_THROW(Utils::ErrorCode::kSettingsCorrupted, "lexical_cast failed");
  }
  // Assigned only after both parses succeed, so a failure leaves address unchanged, though port
  // may already be set.
  address = addressText;
}

void SecurityFile::addSecurity(const std::string& address, unsigned int port, bool secured,
                               const std::string& user, const std::string& password) {
  CLI_TRACE_SCOPE();
  // Checked before any write, so a refused call changes nothing in the lockbox.
  if (user.empty() || password.empty()) {
    CLI_THROW(Utils::ErrorCode::kCredentialsRequired, "User name or password is empty");
  }
  try {
    // The host is listed before its entries are written; an address already listed is not added
    // twice.
    addHostInfo(address, port);
    std::string prefix = getSecAddressPrefix(address, port);
    setLockboxProp(getSecSecuredProp(prefix), flagText(secured));
    setLockboxProp(getSecUserProp(prefix), user);
    setLockboxProp(getSecPasswordProp(prefix), password);
  } catch (const boost::bad_lexical_cast&) {
    CLI_THROW(Utils::ErrorCode::kUnexpected, "lexical_cast failed");
  }
}

void SecurityFile::removeSecurity(const std::string& address, unsigned int port) {
  CLI_TRACE_SCOPE();
  std::string prefix = getSecAddressPrefix(address, port);
  rmLockboxProp(getSecSecuredProp(prefix));
  rmLockboxProp(getSecUserProp(prefix));
  rmLockboxProp(getSecPasswordProp(prefix));
  removeHostInfo(address, port);
  // Reported after the entries and the list item are gone; inside atomically the report waits
  // until the outermost activity ends.
  _removed(Removal::One);
}

void SecurityFile::getSecurity(const std::string& address, unsigned int port, std::string& user,
                               std::string& password, bool& secured) {
  CLI_TRACE_SCOPE();
  std::string prefix = getSecAddressPrefix(address, port);
  std::string securedText = getLockboxProp(getSecSecuredProp(prefix), "");
  user = getLockboxProp(getSecUserProp(prefix), "");
  password = getLockboxProp(getSecPasswordProp(prefix), "");
  // A server counts as stored only when all three entries are non-empty; otherwise the outputs are
  // cleared and secured is set to true.
  if (!securedText.empty() && !user.empty() && !password.empty()) {
    try {
      secured = boost::lexical_cast<bool>(securedText);
    } catch (const boost::bad_lexical_cast&) {
      CLI_THROW(Utils::ErrorCode::kSettingsCorrupted, "lexical_cast failed");
    }
    return;
  }
  CLI_TRACE_WARN("One or more fields are empty");
  user.clear();
  password.clear();
  secured = true;
}

void SecurityFile::cleanupSecurity() {
  CLI_TRACE_SCOPE();
  // List items are prefixes, so each names one server's three entries directly.
  for (const std::string& prefix : getHostList()) {
    rmLockboxProp(getSecSecuredProp(prefix));
    rmLockboxProp(getSecUserProp(prefix));
    rmLockboxProp(getSecPasswordProp(prefix));
  }
  // An empty list is saved as an empty text, which getHostList reads back as no item.
  saveHostList({});
  _removed(Removal::All);
}

std::list<std::string> SecurityFile::getHostList() {
  CLI_TRACE_SCOPE();
  return splitHostList(getLockboxProp(kHostListKey, ""));
}

void SecurityFile::saveHostList(const std::list<std::string>& hosts) {
  CLI_TRACE_SCOPE();
  std::string joined;
  for (const std::string& host : hosts) {
    // Comparing addresses with the first element puts a comma between items but not before the
    // first one.
    if (&host != &hosts.front()) joined += ",";
    joined += host;
  }
  setLockboxProp(kHostListKey, joined);
}

void SecurityFile::addHostInfo(const std::string& address, unsigned int port) {
  CLI_TRACE_SCOPE();
  std::string prefix = getSecAddressPrefix(address, port);
  std::list<std::string> hosts = getHostList();
  for (const std::string& host : hosts) {
    if (host == prefix) {
      CLI_TRACE_DEBUG(prefix << " already in the list");
      return;
    }
  }
  hosts.push_back(prefix);
  saveHostList(hosts);
}

void SecurityFile::removeHostInfo(const std::string& address, unsigned int port) {
  CLI_TRACE_SCOPE();
  std::string prefix = getSecAddressPrefix(address, port);
  std::list<std::string> hosts = getHostList();
  for (auto it = hosts.begin(); it != hosts.end(); ++it) {
    if (*it == prefix) {
      // Only the first matching item is removed, and the list is saved only when one was found.
      hosts.erase(it);
      saveHostList(hosts);
      return;
    }
  }
  CLI_TRACE_DEBUG(prefix << " is not in the list");
}

}  // namespace Client
}  // namespace RIDAVIZ
