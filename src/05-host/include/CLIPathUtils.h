#pragma once

#include <string>

namespace RIDAVIZ {
namespace Client {
namespace CLIPath {

// The per-user data directory: $XDG_DATA_HOME when it is set to an absolute path, else
// $HOME/.local/share when HOME is an absolute path, else .local/share in the home directory of the
// user's password entry. Missing directories on the way are created (mode 0700).
// Throws CLIException 0x1000002.
std::string getUserHome();

// The directory getUserHome returns, without creating anything. Throws CLIException 0x1000002.
std::string findUserHome();

// The machine-wide configuration directory: $RIDAVIZ_CONFIG_DIR when set and not empty, else the
// configuration directory of the install that holds the running program (installSysconfDir).
// Never fails; nothing is created.
std::string getConfigDir();

// The configuration directory of the install whose program directory is binDirectory. An installed
// program sits in <prefix>/lib/ridaviz, wherever the install was put, and its configuration
// directory follows the prefix as the GNU install conventions place it: /etc for the prefixes
// /usr and /, /etc/opt/<name> for /opt/<name>, else <prefix>/<relativeSysconfDir>. A program
// outside that layout (the build tree), or a build whose configuration directory was given as an
// absolute path (relativeSysconfDir empty), uses builtSysconfDir.
std::string installSysconfDir(const std::string& binDirectory, const std::string& relativeSysconfDir,
                              const std::string& builtSysconfDir);

// The directory of the running executable, without a trailing slash (empty for an executable in
// the root directory, so that join still gives an absolute path). Throws CLIException 0x1000002.
std::string getBinDir();

// The directory, one "/", the name; a separator already present is not looked for.
std::string join(const std::string& directory, const std::string& name);

}  // namespace CLIPath
}  // namespace Client
}  // namespace RIDAVIZ
