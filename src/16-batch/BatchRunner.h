#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "BatchJsonWriter.h"
#include "BatchLineReader.h"
#include "BatchOptions.h"
#include "BatchOutputConsole.h"
#include "BatchTerminalConsole.h"
#include "CLICommandLine.h"
#include "CLIConnectionInfo.h"

namespace RIDAVIZ {
namespace Client {

class CLIConnection;
struct FinalResult;

// Runs the commands of a batch, one line after the other, over one connection that is opened for
// the first command (so an input without commands opens nothing) and kept for the rest. Each
// command is alone: its own request loop and client hooks, with the batch's target and
// credentials. By default the batch stops at the first command that fails.
class BatchRunner {
 public:
  // `base` is the command line of the batch's client options; `terminalFd` the controlling
  // terminal or -1 (not owned).
  BatchRunner(const BatchOptions& options, const CommandLine& base, int terminalFd);
  ~BatchRunner();
  BatchRunner(const BatchRunner&) = delete;
  BatchRunner& operator=(const BatchRunner&) = delete;

  // Returns the batch's exit status: 0 when every command succeeded; the status of the failed
  // command that stopped it; 1 with --keep-going when any failed.
  int run(ByteSource& input);
  // Whether the batch ended on a failure of the client itself (not on a server's answer).
  bool endedOnClientFailure() const { return _clientFailure; }

 private:
  // Chooses target and credentials, opens the connection and writes the header: once, for the
  // first command.
  void _open(const CommandLine& commandLine);
  // Runs one command line alone; `stopsBatch` is set when its failure leaves the batch without a
  // connection.
  FinalResult _execute(const BatchLine& line, CommandLine& commandLine, bool& stopsBatch);
  // Writes the command's outcome (as a run would, or as its JSON line); returns its run status.
  int _finish(const BatchLine& line, const CommandLine& commandLine, const FinalResult& result);

  const BatchOptions& _options;
  const CommandLine& _base;
  BatchOutputConsole _output;
  // Where the JSON lines go, whatever the answers' console captures.
  PlatformConsole _standardOutput;
  BatchTerminalConsole _dialogue;
  ConnectionInfo _info;
  std::unique_ptr<CLIConnection> _connection;
  bool _answered = false;
  bool _terminal;
  bool _clientFailure = false;
};

}  // namespace Client
}  // namespace RIDAVIZ
