#include "CLIConnectionExecutor.h"

#include "CLICommandLine.h"
#include "CLIConnection.h"
#include "CLITrace.h"
#include "CliRequest.h"

namespace RIDAVIZ {
namespace Client {

std::unique_ptr<RequestExecutor> ConnectionExecutor::create(const ConnectionInfo& info,
                                                            const CommandLine& commandLine,
                                                            Console& console) {
  CLI_TRACE_SCOPE();
  auto connection =
      std::make_unique<CLIConnection>(info, commandLine.isSpecified(CommandLine::Silent), console);
  return std::make_unique<ConnectionExecutor>(std::move(connection), commandLine, info);
}

ConnectionExecutor::ConnectionExecutor(std::unique_ptr<CLIConnection> connection,
                                       const CommandLine& commandLine, const ConnectionInfo& info)
    : _connection(std::move(connection)),
      _commandLine(commandLine),
      _user(info.user),
      _password(info.password) {
  if (commandLine.getUploadSwitch().isSpecified()) {
    _exchange = &ConnectionExecutor::_upload;
  } else if (commandLine.getDownloadSwitch().isSpecified()) {
    _exchange = &ConnectionExecutor::_download;
  }
}

ConnectionExecutor::~ConnectionExecutor() = default;

ExecResult ConnectionExecutor::execute(const Protocol::ParameterMap& parameters) {
  return (this->*_exchange)(parameters);
}

ExecResult ConnectionExecutor::_upload(const Protocol::ParameterMap& parameters) {
  CLI_TRACE_SCOPE();
  return _connection->doUploadExec(parameters, _user, _password, _commandLine.getUploadSwitch());
}

ExecResult ConnectionExecutor::_download(const Protocol::ParameterMap& parameters) {
  CLI_TRACE_SCOPE();
  return _connection->doDownloadExec(parameters, _user, _password, _commandLine.getDownloadSwitch());
}

ExecResult ConnectionExecutor::_command(const Protocol::ParameterMap& parameters) {
  CLI_TRACE_SCOPE();
  Protocol::CliRequest request(_commandLine.getCommand(), _commandLine.getValue(CommandLine::Syntax),
                               parameters);
  return _connection->doCliExec(request, _user, _password);
}

}  // namespace Client
}  // namespace RIDAVIZ
