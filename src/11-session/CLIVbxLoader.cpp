/*
 * Loads the lockbox shared library once per process and forwards mount and dismount to its
 * internal entry points, which are looked up by name on each call. The handle and the search list
 * live in file-scope state; vbx_dismount clears both only after the library's own dismount
 * succeeds.
 */
#include "CLIVbxLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>

#include "CLIPathUtils.h"
#include "CLITrace.h"
#include "DaxoLockboxLibrary.h"
#include "PosixIO.h"

namespace RIDAVIZ {
namespace Client {

namespace {

constexpr int kLibraryNotLoaded = -58;
constexpr int kEntryPointMissing = -57;

// Non-null from a successful load until a dismount that returns 0; while it is set, vbx_mount
// skips the search and keeps the old directory list.
void* loadedLibrary = nullptr;
std::vector<std::string> searchDirectories;

bool isRegularFile(const std::string& path) {
  struct stat info;
  return PosixIO::statusOf(path, info) == 0 && S_ISREG(info.st_mode);
}

void* loadLibrary() {
  CLI_TRACE_SCOPE();
  if (searchDirectories.empty()) {
    // No directory at all: the system's own search.
    CLI_TRACE_DEBUG("Loading " << DAXO_LB_FILE_NAME << " through the system search");
    return ::dlopen(DAXO_LB_FILE_NAME, RTLD_NOW | RTLD_LOCAL);
  }
  // The first directory holding a regular file of that name decides the result: a failed dlopen
  // there returns null without trying later directories.
  for (const std::string& directory : searchDirectories) {
    std::string file = CLIPath::join(directory, DAXO_LB_FILE_NAME);
    if (!isRegularFile(file)) {
      CLI_TRACE_DEBUG("No lockbox library in " << directory);
      continue;
    }
    CLI_TRACE_DEBUG("Loading " << file);
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) CLI_TRACE_ERROR("dlopen failed with: " << ::dlerror());
    return library;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> vbxSearchDirectories(const std::string& directory,
                                              const std::string& variableValue) {
  std::vector<std::string> directories;
  std::string all = directory.empty()       ? variableValue
                    : variableValue.empty() ? directory
                                            : directory + ";" + variableValue;
  std::string::size_type start = 0;
  // The <= lets the piece after the last ';' be read: "/opt/x;lib;" gives "/opt/x", "lib" and "",
  // and only "/opt/x" is kept; an empty `all` gives one empty piece and no directory.
  while (start <= all.size()) {
    std::string::size_type end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    std::string piece = all.substr(start, end - start);
    if (!piece.empty() && piece[0] == '/') directories.push_back(piece);
    start = end + 1;
  }
  return directories;
}

int vbx_mount(const char* directory, const char* variable) {
  CLI_TRACE_SCOPE();
  if (loadedLibrary == nullptr) {
    const char* name = (variable != nullptr && *variable != '\0') ? variable : "VBX_LIBRARY_PATH";
    const char* value = std::getenv(name);
    searchDirectories = vbxSearchDirectories(directory ? directory : "", value ? value : "");
    loadedLibrary = loadLibrary();
    if (loadedLibrary == nullptr) return kLibraryNotLoaded;
  }
  auto mount = reinterpret_cast<internal_vbx_mount_function>(::dlsym(loadedLibrary, "internal_vbx_mount"));
  if (mount == nullptr) return kEntryPointMissing;
  return mount(directory, variable);
}

int vbx_dismount() {
  CLI_TRACE_SCOPE();
  if (loadedLibrary == nullptr) return 0;
  auto dismount =
      reinterpret_cast<internal_vbx_dismount_function>(::dlsym(loadedLibrary, "internal_vbx_dismount"));
  if (dismount == nullptr) return kEntryPointMissing;
  int rc = dismount();
  // A failed dismount leaves the library loaded and the search list kept, so a later call can try
  // again.
  if (rc != 0) return rc;
  ::dlclose(loadedLibrary);
  loadedLibrary = nullptr;
  searchDirectories.clear();
  return 0;
}

}  // namespace Client
}  // namespace RIDAVIZ
