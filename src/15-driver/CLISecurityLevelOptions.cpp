/*
 * Handles two hidden options against the machine-wide security settings: setting a level by its
 * exact lowercase name, and printing the level in force. One table maps names to levels in both
 * directions. Setting is checked first and returns, so when both options are given only the set
 * happens.
 */
#include "CLISecurityLevelOptions.h"

#include <string>

#include "CLICommandLine.h"
#include "CLIConsoleUtils.h"
#include "CLIException.h"
#include "CLISecuritySettings.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

namespace {

struct SecurityLevelName {
  SecurityLevel level;
  const char* name;
};

const SecurityLevelName kSecurityLevelNames[] = {
    {SecurityLevel::Low, "low"},
    {SecurityLevel::Medium, "medium"},
    {SecurityLevel::High, "high"},
};

}  // namespace

void applySecurityLevelOptions(const CommandLine& commandLine) {
  CLI_TRACE_SCOPE();
  if (commandLine.isSpecified(CommandLine::SecurityLevel)) {
    const std::string& value = commandLine.getValue(CommandLine::SecurityLevel);
    for (const SecurityLevelName& entry : kSecurityLevelNames) {
      // The comparison is case-sensitive, so "High" falls through to the syntax error.
      if (value == entry.name) {
        SecuritySettings& settings = SecuritySettings::getInstance();
        settings.setSecurityLevel(entry.level);
        // The level is written at once, so it persists beyond this run.
        settings.writeSettings();
        return;
      }
    }
    CLI_THROW(Utils::ErrorCode::kSyntaxError, "Invalid value for hidden option");
  }
  if (commandLine.isSpecified(CommandLine::GetSecurityLevel)) {
    SecurityLevel level = SecuritySettings::getInstance().getSecurityLevel();
    for (const SecurityLevelName& entry : kSecurityLevelNames) {
      if (level == entry.level) {
        Platform::writeString(std::string("Security level = ") + entry.name + "\n");
        return;
      }
    }
    // A stored level missing from the table is reported as unexpected, not as a syntax error.
    CLI_THROW(Utils::ErrorCode::kUnexpected, "Invalid value for hidden option");
  }
}

}  // namespace Client
}  // namespace RIDAVIZ
