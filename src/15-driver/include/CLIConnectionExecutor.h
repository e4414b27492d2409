#pragma once

#include <string>

#include "CLIConnectionInfo.h"
#include "CLIRequestLoop.h"

namespace RIDAVIZ {
namespace Client {

class CLIConnection;
class CommandLine;
class Console;

// Runs each exchange of the request loop on a borrowed connection: an upload or a download when
// its switch is given, otherwise the management command, always with the target's credentials.
class ConnectionExecutor : public RequestExecutor {
 public:
  // `connection`, `commandLine` and `info` must outlive the executor.
  ConnectionExecutor(CLIConnection& connection, const CommandLine& commandLine, const ConnectionInfo& info);

  ExecResult execute(const Protocol::ParameterMap& parameters) override;

 private:
  CLIConnection& _connection;
  const CommandLine& _commandLine;
  const ConnectionInfo& _info;
};

// Runs the command of `commandLine` on `connection` (its request loop, with the client hooks),
// answering the storage system's questions at `console`; the one run path of both programs.
FinalResult runOnConnection(CLIConnection& connection, const CommandLine& commandLine,
                            const ConnectionInfo& info, Console& console);

}  // namespace Client
}  // namespace RIDAVIZ
