#include "CLIActivities.h"

#include "CLICommandLine.h"
#include "CLIException.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

std::unique_ptr<RequestExecutor> createConnection(const ConnectionInfo&, const CommandLine&) {
  CLI_TRACE_SCOPE();
  CLI_THROW(Utils::ErrorCode::kNotSupported,
            "The connection to the storage system is not available in this build");
}

}  // namespace Client
}  // namespace RIDAVIZ
