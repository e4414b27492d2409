#include "CLISecuritySettings.h"

namespace RIDAVIZ {
namespace Client {

// Until the settings file is wired in, the level lives for the process only.
SecuritySettings::SecuritySettings() { readSettings(); }

SecuritySettings& SecuritySettings::getInstance() {
  static SecuritySettings* instance = new SecuritySettings();
  return *instance;
}

void SecuritySettings::readSettings() {}

void SecuritySettings::writeSettings() {}

std::string SecuritySettings::_getSecuritySettingsFile() { return "ridaviz_security.conf"; }

}  // namespace Client
}  // namespace RIDAVIZ
