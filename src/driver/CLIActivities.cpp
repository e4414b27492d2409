/*
 * Builds the executor for a request: a CLIConnection, silent when the Silent option is given,
 * handed to a ConnectionExecutor that owns it from then on.
 */
#include "CLIActivities.h"

#include "CLICommandLine.h"
#include "CLIConnection.h"
#include "CLIConnectionExecutor.h"
#include "CLIException.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

std::unique_ptr<RequestExecutor> createConnection(const ConnectionInfo& info, const CommandLine& commandLine,
                                                  Console& console) {
  CLI_TRACE_SCOPE();
  auto connection =
      std::make_unique<CLIConnection>(info, commandLine.isSpecified(CommandLine::Silent), console);
  return std::make_unique<ConnectionExecutor>(std::move(connection), commandLine, info);
}

}  // namespace Client
}  // namespace RIDAVIZ
