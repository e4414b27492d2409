#pragma once

namespace RIDAVIZ {
namespace Client {

class CommandLine;

// The hidden options --securityLevel (stores low, medium or high in the machine-wide settings
// file) and --getSecurityLevel (prints the level in force). The command line runs this step once
// it has chosen the activity. Throws CLIException for a level name other than those three.
void applySecurityLevelOptions(const CommandLine& commandLine);

}  // namespace Client
}  // namespace RIDAVIZ
