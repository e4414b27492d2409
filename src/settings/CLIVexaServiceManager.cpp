#include "CLIVexaServiceManager.h"

#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

// No command opens the lockbox store yet, so there is never a manager to back up or destroy.
void CLIVexaServiceManager::backup() { CLI_TRACE_SCOPE(); }

void CLIVexaServiceManager::cleanup() { CLI_TRACE_SCOPE(); }

}  // namespace Client
}  // namespace RIDAVIZ
