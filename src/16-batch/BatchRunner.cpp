#include "BatchRunner.h"

#include <algorithm>
#include <iterator>

#include "BatchCommandExecutor.h"
#include "BatchSignals.h"
#include "CLIClientHooks.h"
#include "CLIConnection.h"
#include "CLIException.h"
#include "CLIRequestLoop.h"
#include "CLIResultReport.h"
#include "CLIRunParts.h"
#include "CLITrace.h"
#include "ErrorCodes.h"
#include "ErrorMessages.h"

namespace RIDAVIZ {
namespace Client {

namespace {

// Failures that say the batch's connection could not be made: the first command that meets one
// ends the batch, as nothing after it could be sent either.
const int32_t kConnectionFailures[] = {
    Utils::ErrorCode::kConnectFailed,      Utils::ErrorCode::kSecureConnectFailed,
    Utils::ErrorCode::kHostNotResolved,    Utils::ErrorCode::kCertificateNotTrusted,
    Utils::ErrorCode::kSslInitFailed,      Utils::ErrorCode::kGotNothing,
    Utils::ErrorCode::kCertificateExpired, Utils::ErrorCode::kTimedOut,
};

bool isConnectionFailure(int32_t code) {
  return std::find(std::begin(kConnectionFailures), std::end(kConnectionFailures), code) !=
         std::end(kConnectionFailures);
}

FinalResult failureResult(int32_t code, const std::string& reason = std::string()) {
  return FinalResult{code, Utils::getErrorMessage(code), {}, reason};
}

}  // namespace

BatchRunner::BatchRunner(const BatchOptions& options, const CommandLine& base, int terminalFd)
    : _options(options),
      _base(base),
      _output(options.json),
      _dialogue(terminalFd, options.json),
      _terminal(terminalFd >= 0) {}

BatchRunner::~BatchRunner() = default;

void BatchRunner::_open(const CommandLine& commandLine) {
  CLI_TRACE_SCOPE();
  std::string settingsText;
  // The settings commands are no batch options, so this only chooses target and credentials.
  collectConnectionInfo(commandLine, _info, settingsText, _dialogue);
  _connection = std::make_unique<CLIConnection>(_info, commandLine.isSpecified(CommandLine::Silent), _output);
  _connection->useForManyCommands(_dialogue, _terminal, _options.pinnedFingerprints);
  if (!_options.json && !commandLine.isSpecified(CommandLine::NoHeader)) writeHeader(_output, _info);
}

FinalResult BatchRunner::_execute(const BatchLine& line, CommandLine& commandLine, bool& stopsBatch) {
  CLI_TRACE_SCOPE();
  _clientFailure = false;
  try {
    ArgumentVector args{"ridaviz-batch"};
    args.insert(args.end(), _options.clientArguments.begin(), _options.clientArguments.end());
    args.insert(args.end(), line.words.begin(), line.words.end());
    commandLine.parse(args, [](const CommandLine&) {});
    if (!_connection) {
      // Without its target, credentials or connection no command of the batch can go.
      stopsBatch = true;
      _open(commandLine);
      stopsBatch = false;
    }
    ClientHooks hooks;
    if (commandLine.isSpecified(CommandLine::Silent)) hooks.getParameters()["Silent"] = "true";
    if (commandLine.isSpecified(CommandLine::CmdTime)) hooks.getParameters()["CmdTime"] = "true";
    BatchCommandExecutor executor(*_connection, commandLine, _info.user, _info.password);
    _connection->startCommand();
    FinalResult result = runRequestLoop(executor, hooks, commandLine, _dialogue);
    _answered = true;
    return result;
  } catch (const Utils::CLIException& e) {
    CLI_TRACE_ERROR("Line " << line.number << ": [" << Utils::formatErrorCode(e.getCode()) << "] "
                            << e.what());
    if (!_answered && isConnectionFailure(e.getCode())) stopsBatch = true;
    _clientFailure = true;
    return failureResult(e.getCode(), e.getReason());
  }
}

int BatchRunner::_finish(const BatchLine& line, const CommandLine& commandLine, const FinalResult& result) {
  BatchRecord record;
  record.line = line.number;
  record.command = line.text;
  record.code = result.code;
  record.result = result.code == Utils::ErrorCode::kAccessDenied ? accessFailureText(commandLine, result.text)
                                                                 : result.text;
  record.data = _output.takeCaptured();
  record.status = runStatusOf(result.code, commandLine.isSpecified(CommandLine::Silent));
  record.detail = result.reason;
  if (_options.json) {
    _standardOutput.writeBytes(batchJsonLine(record));
  } else {
    reportResult(_output, commandLine, result);
    if (!record.detail.empty())
      _standardOutput.write(
          "ridaviz-batch: line " + std::to_string(line.number) + ": " + record.detail + "\n", true);
  }
  return record.status;
}

int BatchRunner::run(ByteSource& input) {
  CLI_TRACE_SCOPE();
  BatchLineReader reader(input);
  bool anyFailed = false;
  for (;;) {
    // Lines already read ahead are not taken once a stop was asked for either.
    if (BatchSignals::stopSignal() != 0) break;
    BatchLine line = reader.next();
    if (line.kind == BatchLine::End) break;
    bool stopsBatch = false;
    int status = 0;
    if (line.kind == BatchLine::Refused) {
      CLI_TRACE_ERROR("Line " << line.number << " refused: " << line.reason);
      _clientFailure = true;
      status = _finish(line, _base, failureResult(Utils::ErrorCode::kSyntaxError));
    } else {
      CommandLine commandLine;
      FinalResult result = _execute(line, commandLine, stopsBatch);
      // A line that did not parse is reported with the batch's own options.
      status = _finish(line, commandLine.getCommand().empty() ? _base : commandLine, result);
    }
    if (status != 0) {
      anyFailed = true;
      if (!_options.keepGoing || stopsBatch) return status;
    }
  }
  return anyFailed ? 1 : 0;
}

}  // namespace Client
}  // namespace RIDAVIZ
