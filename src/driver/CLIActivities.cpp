#include "CLIActivities.h"

#include "CLICommandLine.h"
#include "CLIConnection.h"
#include "CLIConnectionExecutor.h"
#include "CLIException.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

namespace {

bool anySpecified(const CommandLine& commandLine, std::initializer_list<CommandLine::OptionId> ids) {
  for (CommandLine::OptionId id : ids) {
    if (commandLine.isSpecified(id)) return true;
  }
  return false;
}

}  // namespace

bool handleCertificates(const CommandLine& commandLine) {
  CLI_TRACE_SCOPE();
  if (anySpecified(commandLine, {CommandLine::CertificateList, CommandLine::CertificateDelete,
                                 CommandLine::CertificateClearStorage, CommandLine::CertificateImport})) {
    CLI_THROW(Utils::ErrorCode::kNotSupported, "The certificate store is not available in this build");
  }
  return false;
}

std::unique_ptr<RequestExecutor> createConnection(const ConnectionInfo& info, const CommandLine& commandLine,
                                                  Console& console) {
  CLI_TRACE_SCOPE();
  auto connection =
      std::make_unique<CLIConnection>(info, commandLine.isSpecified(CommandLine::Silent), console);
  return std::make_unique<ConnectionExecutor>(std::move(connection), commandLine, info);
}

}  // namespace Client
}  // namespace RIDAVIZ
