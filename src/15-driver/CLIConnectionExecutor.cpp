/*
 * Carries out one exchange of the request loop on a connection the caller keeps alive, and wires
 * that executor with fresh client hooks into the request loop. The executor holds only references,
 * so the connection, command line and connection info must outlive it. Each call picks upload,
 * download or management command from the switches, in that order.
 */
#include "CLIConnectionExecutor.h"

#include "CLIClientHooks.h"
#include "CLICommandLine.h"
#include "CLIConnection.h"
#include "CLITrace.h"
#include "CliRequest.h"

namespace RIDAVIZ {
namespace Client {

ConnectionExecutor::ConnectionExecutor(CLIConnection& connection, const CommandLine& commandLine,
                                       const ConnectionInfo& info)
    : _connection(connection), _commandLine(commandLine), _info(info) {}

ExecResult ConnectionExecutor::execute(const Protocol::ParameterMap& parameters) {
  CLI_TRACE_SCOPE();
  // Upload is checked first, so when both switches are given only the upload runs.
  if (_commandLine.getUploadSwitch().isSpecified())
    return _connection.doUploadExec(parameters, _info.user, _info.password, _commandLine.getUploadSwitch());
  if (_commandLine.getDownloadSwitch().isSpecified())
    return _connection.doDownloadExec(parameters, _info.user, _info.password,
                                      _commandLine.getDownloadSwitch());
  // The management command carries the command name, the Syntax option's value and the loop's
  // parameters.
  Protocol::CliRequest request(_commandLine.getCommand(), _commandLine.getValue(CommandLine::Syntax),
                               parameters);
  return _connection.doCliExec(request, _info.user, _info.password);
}

FinalResult runOnConnection(CLIConnection& connection, const CommandLine& commandLine,
                            const ConnectionInfo& info, Console& console) {
  CLI_TRACE_SCOPE();
  // The hooks are local to this run; the loop refreshes their parameters before every exchange.
  ClientHooks hooks;
  ConnectionExecutor executor(connection, commandLine, info);
  return runRequestLoop(executor, hooks, commandLine, console);
}

}  // namespace Client
}  // namespace RIDAVIZ
