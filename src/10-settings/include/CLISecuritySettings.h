#pragma once

#include <string>

namespace RIDAVIZ {
namespace Client {

enum class SecurityLevel : int { Low = 0, Medium = 1, High = 2 };

// The machine-wide security level. One instance per process, created on first use (which reads
// the settings file) and never destroyed. Callers that change the level call writeSettings.
class SecuritySettings {
 public:
  static SecuritySettings& getInstance();

  SecurityLevel getSecurityLevel() const { return _level; }
  void setSecurityLevel(SecurityLevel level) { _level = level; }

  void readSettings();
  void writeSettings();

  SecuritySettings(const SecuritySettings&) = delete;
  SecuritySettings& operator=(const SecuritySettings&) = delete;

 private:
  SecuritySettings();
  static std::string _getSecuritySettingsFile();

  SecurityLevel _level = SecurityLevel::Medium;
};

}  // namespace Client
}  // namespace RIDAVIZ
