#include "CLISecuritySettings.h"

#include "CLIConsoleUtils.h"
#include "CLIException.h"
#include "CLIPathUtils.h"
#include "CLITrace.h"
#include "ConfigurationFile.h"

namespace RIDAVIZ {
namespace Client {

namespace {

const char kSettingsFileName[] = "ridaviz_security.conf";
const char kSecurityLevelKey[] = "SecurityLevel";

}  // namespace

// A settings file that is missing, unreadable or malformed leaves the default level and is no
// error for the user.
SecuritySettings::SecuritySettings() {
  CLI_TRACE_SCOPE();
  _level = SecurityLevel::Medium;
  try {
    readSettings();
  } catch (const Utils::CLIException&) {
    CLI_TRACE_WARN("readSettings failed");
  }
}

SecuritySettings& SecuritySettings::getInstance() {
  // Constructed once even under concurrent first calls; never destroyed.
  static SecuritySettings* instance = new SecuritySettings();
  return *instance;
}

void SecuritySettings::readSettings() {
  CLI_TRACE_SCOPE();
  ConfigurationFile::KeyValueMap entries;
  try {
    entries = ConfigurationFile::fromFile(_getSecuritySettingsFile());
  } catch (const UntrustedFileError& e) {
    // Said where an administrator sees it: a level set in such a file is not in force.
    CLI_TRACE_WARN("Settings file not read: " << e.path() << ": " << e.reason());
    Platform::writeString("Settings file " + e.path() + " not read: " + e.reason() + "\n", true);
    throw;
  }
  auto found = entries.find(kSecurityLevelKey);
  if (found == entries.end()) return;
  const std::string& value = found->second;
  CLI_TRACE_DEBUG("Extracted security level: " << value);
  if (value == "low") {
    _level = SecurityLevel::Low;
  } else if (value == "medium") {
    _level = SecurityLevel::Medium;
  } else if (value == "high") {
    _level = SecurityLevel::High;
  } else {
    CLI_TRACE_WARN("Unknown value for security level: " << value);
  }
}

void SecuritySettings::writeSettings() {
  CLI_TRACE_SCOPE();
  ConfigurationFile::KeyValueMap entries;
  switch (_level) {
    case SecurityLevel::Low:
      entries[kSecurityLevelKey] = "low";
      break;
    case SecurityLevel::Medium:
      entries[kSecurityLevelKey] = "medium";
      break;
    case SecurityLevel::High:
      entries[kSecurityLevelKey] = "high";
      break;
  }
  ConfigurationFile::saveToFile(_getSecuritySettingsFile(), entries);
}

std::string SecuritySettings::_getSecuritySettingsFile() {
  return CLIPath::join(CLIPath::getConfigDir(), kSettingsFileName);
}

}  // namespace Client
}  // namespace RIDAVIZ
