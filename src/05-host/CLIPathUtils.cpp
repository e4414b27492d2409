#include "CLIPathUtils.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "CLIException.h"
#include "CLITrace.h"
#include "PosixIO.h"

#if !defined(RIDAVIZ_SYSCONFDIR) || !defined(RIDAVIZ_SYSCONFDIR_RELATIVE) || !defined(RIDAVIZ_PROGRAM_DIR)
#error "RIDAVIZ_SYSCONFDIR, RIDAVIZ_SYSCONFDIR_RELATIVE and RIDAVIZ_PROGRAM_DIR must describe the install"
#endif

namespace RIDAVIZ {
namespace Client {
namespace CLIPath {

namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The home directory of the real user's password entry, or "" when there is none.
std::string passwordEntryHome() {
  CLI_TRACE_SCOPE();
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) {
      CLI_TRACE_ERROR("getpwuid_r failed with: " << rc);
      return "";
    }
    return found->pw_dir;
  }
}

// Creates the directory and its missing parents (mode 0700); nothing is created, or tried, when it
// exists. Components that exist must be directories (or links to them). Nothing is created below a
// directory of another user (a run of root given a user's HOME leaves that home as it was).
void createDirectories(const std::string& path) {
  CLI_TRACE_SCOPE();
  std::string refused;
  const int failed = PosixIO::makePrivateDirectories(path, &refused);
  if (failed == PosixIO::kNotPrivate) {
    const std::string reason = "Not creating " + path + ": " + refused;
    CLI_TRACE_ERROR(reason);
    throw Utils::CLIException("", Utils::ErrorCode::kUnexpected).setReason(reason);
  }
  if (int error = failed) {
    CLI_THROW(Utils::ErrorCode::kUnexpected,
              "Failed to create directory " << path << ": " << PosixIO::describe(error));
  }
}

}  // namespace

std::string findUserHome() {
  CLI_TRACE_SCOPE();
  std::string home = environmentValue("XDG_DATA_HOME");
  if (!home.empty() && home[0] == '/') return home;
  // A relative XDG_DATA_HOME is invalid and ignored, and so is a relative HOME: both would name
  // a different directory in every working directory.
  std::string base = environmentValue("HOME");
  if (base.empty() || base[0] != '/') base = passwordEntryHome();
  if (base.empty()) {
    CLI_THROW(Utils::ErrorCode::kUnexpected, "No home directory for user " << getuid());
  }
  return join(base, ".local/share");
}

std::string getUserHome() {
  CLI_TRACE_SCOPE();
  std::string home = findUserHome();
  createDirectories(home);
  return home;
}

std::string installSysconfDir(const std::string& binDirectory, const std::string& relativeSysconfDir,
                              const std::string& builtSysconfDir) {
  const std::string programDir = "/" RIDAVIZ_PROGRAM_DIR;
  if (relativeSysconfDir.empty() || binDirectory.size() < programDir.size() ||
      binDirectory.compare(binDirectory.size() - programDir.size(), programDir.size(), programDir) != 0) {
    return builtSysconfDir;
  }
  std::string prefix = binDirectory.substr(0, binDirectory.size() - programDir.size());
  if (prefix.empty() || prefix == "/usr") return "/" + relativeSysconfDir;
  if (prefix.compare(0, 5, "/opt/") == 0 && prefix.size() > 5) return "/" + relativeSysconfDir + prefix;
  return join(prefix, relativeSysconfDir);
}

std::string getConfigDir() {
  std::string directory = environmentValue("RIDAVIZ_CONFIG_DIR");
  if (!directory.empty()) return directory;
  std::string binDirectory;
  try {
    binDirectory = getBinDir();
  } catch (const Utils::CLIException&) {
    // Without its own directory the program cannot tell its install: the built-in place serves.
  }
  return installSysconfDir(binDirectory, RIDAVIZ_SYSCONFDIR_RELATIVE, RIDAVIZ_SYSCONFDIR);
}

std::string getBinDir() {
  CLI_TRACE_SCOPE();
  std::string path;
  if (int error = PosixIO::readLink("/proc/self/exe", path)) {
    CLI_THROW(Utils::ErrorCode::kUnexpected,
              "readlink of /proc/self/exe failed with " << PosixIO::describe(error));
  }
  std::string::size_type slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos) {
    CLI_THROW(Utils::ErrorCode::kUnexpected,
              "readlink of /proc/self/exe returned corrupted string: " << path);
  }
  return path.substr(0, slash);
}

std::string join(const std::string& directory, const std::string& name) { return directory + "/" + name; }

}  // namespace CLIPath
}  // namespace Client
}  // namespace RIDAVIZ
