#pragma once

#include <string>
#include <vector>

namespace RIDAVIZ {
namespace Client {

// Loader of the lockbox library DAXO-lb.so. The loaded state and the search path are kept for the
// rest of the process (one thread uses them).

// Loads the library unless loaded (see vbxSearchDirectories) and calls its mount entry point with
// (directory, variable). -58: no library could be loaded; -57: the entry point is missing;
// otherwise the entry point's result (0 is success). `variable` names the environment variable of
// extra directories; null or empty means "VBX_LIBRARY_PATH".
int vbx_mount(const char* directory, const char* variable);

// Calls the library's dismount entry point and unloads the library when it returns 0. 0 when no
// library is loaded; -57 when the entry point is missing.
int vbx_dismount();

// The directories searched for the library, in order: `directory` (the executable's), then the
// ";"-separated directories of `variableValue`. Empty pieces are dropped, and so are relative ones:
// a library is never loaded from a place that depends on the current directory.
std::vector<std::string> vbxSearchDirectories(const std::string& directory, const std::string& variableValue);

}  // namespace Client
}  // namespace RIDAVIZ
