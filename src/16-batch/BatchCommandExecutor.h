#pragma once

#include <string>

#include "CLIRequestLoop.h"

namespace RIDAVIZ {
namespace Client {

class CLIConnection;
class CommandLine;

// Runs the exchanges of one management command of a batch on the batch's connection, with the
// batch's credentials.
class BatchCommandExecutor : public RequestExecutor {
 public:
  BatchCommandExecutor(CLIConnection& connection, const CommandLine& commandLine, const std::string& user,
                       const std::string& password)
      : _connection(connection), _commandLine(commandLine), _user(user), _password(password) {}

  ExecResult execute(const Protocol::ParameterMap& parameters) override;

 private:
  CLIConnection& _connection;
  const CommandLine& _commandLine;
  const std::string& _user;
  const std::string& _password;
};

}  // namespace Client
}  // namespace RIDAVIZ
