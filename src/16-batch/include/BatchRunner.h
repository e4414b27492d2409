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

// Writes a failure of the batch itself (its options, its input): the failure text a run would
// print (to standard error under --json, where standard output carries only JSON lines), then
// "ridaviz-batch: <reason>" on standard error when there is a reason.
void writeBatchFailure(int32_t code, const std::string& reason, bool json);

// Runs the commands of a batch, one line after the other, over one connection that is opened for
// the first command (so an input without commands opens nothing) and kept for the rest. Each
// command is alone: its own request loop and client hooks, with the batch's target and
// credentials. By default the batch stops at the first command that fails. Every refused line
// and failed command gets a reason ("ridaviz-batch: line N: <reason>" on standard error, or its
// JSON line's "detail"); a batch that stops before its input ended says after which line.
class BatchRunner {
 public:
  // `base` is the command line of the batch's client options; `terminalFd` the controlling
  // terminal or -1 (not owned).
  BatchRunner(const BatchOptions& options, const CommandLine& base, int terminalFd);
  ~BatchRunner();
  BatchRunner(const BatchRunner&) = delete;
  BatchRunner& operator=(const BatchRunner&) = delete;

  // Returns the batch's exit status: 0 when every command succeeded; the status of the failed
  // command that stopped it; 1 with --keep-going when any failed, and 1 when the input could not
  // be read or a result could not be written (the batch stops before its next command).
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
  // The reason of a failure whose exception gave none: a question that found no terminal, or
  // the code.
  std::string _reasonOf(int32_t code, bool opening);
  // Writes the command's outcome (as a run would, or as its JSON line) and its reason; returns
  // its run status.
  int _finish(const BatchLine& line, const CommandLine& commandLine, const FinalResult& result);
  // The line on standard error of a batch that ends before its input did.
  void _sayWhereItStopped(BatchLineReader& reader);
  void _writeError(const std::string& text);

  const BatchOptions& _options;
  const CommandLine& _base;
  BatchOutputConsole _output;
  // Where the JSON lines go, whatever the answers' console captures.
  PlatformConsole _standardOutput;
  BatchTerminalConsole _dialogue;
  ConnectionInfo _info;
  std::unique_ptr<CLIConnection> _connection;
  bool _answered = false;
  bool _clientFailure = false;
  std::size_t _lastLine = 0;  // the last line run or refused
};

}  // namespace Client
}  // namespace RIDAVIZ
