/*
 * Builds a request from the parsed command, its Syntax value and the given parameters, and sends
 * it over the shared connection with the batch's user and password.
 */
#include "BatchCommandExecutor.h"

#include "CLICommandLine.h"
#include "CLIConnection.h"
#include "CLITrace.h"
#include "CliRequest.h"

namespace RIDAVIZ {
namespace Client {

ExecResult BatchCommandExecutor::execute(const Protocol::ParameterMap& parameters) {
  CLI_TRACE_SCOPE();
  Protocol::CliRequest request(_commandLine.getCommand(), _commandLine.getValue(CommandLine::Syntax),
                               parameters);
  return _connection.doCliExec(request, _user, _password);
}

}  // namespace Client
}  // namespace RIDAVIZ
