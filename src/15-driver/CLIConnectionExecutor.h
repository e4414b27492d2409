#pragma once

#include <memory>
#include <string>

#include "CLIConnectionInfo.h"
#include "CLIRequestLoop.h"

namespace RIDAVIZ {
namespace Client {

class CLIConnection;
class CommandLine;
class Console;

// Runs each exchange of the request loop on the run's connection: an upload or a download when
// its switch is given, otherwise the management command, always with the run's credentials.
class ConnectionExecutor : public RequestExecutor {
 public:
  // The executor of one request on a new connection to the run's target.
  static std::unique_ptr<RequestExecutor> create(const ConnectionInfo& info, const CommandLine& commandLine,
                                                 Console& console);

  ConnectionExecutor(std::unique_ptr<CLIConnection> connection, const CommandLine& commandLine,
                     const ConnectionInfo& info);
  ~ConnectionExecutor() override;

  ExecResult execute(const Protocol::ParameterMap& parameters) override;

 private:
  // The exchange of this run: decided once, from the switches given.
  ExecResult (ConnectionExecutor::*_exchange)(const Protocol::ParameterMap&) = &ConnectionExecutor::_command;

  ExecResult _upload(const Protocol::ParameterMap& parameters);
  ExecResult _download(const Protocol::ParameterMap& parameters);
  ExecResult _command(const Protocol::ParameterMap& parameters);

  std::unique_ptr<CLIConnection> _connection;
  const CommandLine& _commandLine;
  std::string _user;
  std::string _password;
};

}  // namespace Client
}  // namespace RIDAVIZ
