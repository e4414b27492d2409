#include "BatchRunner.h"

#include <algorithm>
#include <iterator>

#include "BatchSignals.h"
#include "CLIConnection.h"
#include "CLIConnectionExecutor.h"
#include "CLIConsoleUtils.h"
#include "CLIException.h"
#include "CLIResultReport.h"
#include "CLITrace.h"
#include "ErrorCodes.h"
#include "ErrorMessages.h"
#include "PosixIO.h"
#include "SharedRunSteps.h"

namespace RIDAVIZ {
namespace Client {

namespace {

const char kProgram[] = "ridaviz-batch: ";

// Failures that say the batch's connection could not be made: the first command that meets one
// before its request went out ends the batch, as nothing after it could be sent either.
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

void writeBatchFailure(int32_t code, const std::string& reason, bool json) {
  PlatformConsole console;
  console.write("Operation failed. Error code: " + Utils::formatErrorCode(code) + "\n", json);
  console.write(std::string(Utils::getErrorMessage(code)) + "\n", json);
  if (!reason.empty()) console.write(kProgram + reason + "\n", true);
}

BatchRunner::BatchRunner(const BatchOptions& options, const CommandLine& base, int terminalFd)
    : _options(options), _base(base), _output(options.json), _dialogue(terminalFd, _output) {}

BatchRunner::~BatchRunner() = default;

void BatchRunner::_writeError(const std::string& text) {
  _standardOutput.write(kProgram + text + "\n", true);
}

void BatchRunner::_open(const CommandLine& commandLine) {
  CLI_TRACE_SCOPE();
  std::string settingsText;
  // The settings commands are no batch options, so this only chooses target and credentials.
  collectConnectionInfo(commandLine, _info, settingsText, _dialogue);
  // The saved default target wins over -port alone: say which target that is.
  if (commandLine.isSpecified(CommandLine::Port) && !commandLine.isSpecified(CommandLine::Destination)) {
    _writeError("-port applies only with -d; the target is the saved default " +
                (_info.address.empty() ? std::string("(none saved)")
                                       : _info.address + ":" + std::to_string(_info.port)));
  }
  _connection = std::make_unique<CLIConnection>(_info, commandLine.isSpecified(CommandLine::Silent), _output);
  _connection->useForManyCommands(_dialogue, _dialogue.hasTerminal(), _options.pinnedFingerprints);
  _connection->abortExchangesWhen(&BatchSignals::abortAsked);
  if (!_options.json && !commandLine.isSpecified(CommandLine::NoHeader)) writeHeader(_output, _info);
}

std::string BatchRunner::_reasonOf(int32_t code, bool opening) {
  switch (_dialogue.takeUnanswered()) {
    case BatchTerminalConsole::Unanswered::Line:
      if (code == Utils::ErrorCode::kCertificateNotTrusted)
        return "certificate question and no terminal; ridaviz -certImport trusts the certificate";
      return "confirmation needed and no terminal; -silent confirms";
    case BatchTerminalConsole::Unanswered::HiddenLine:
      if (opening) return "password needed and no terminal; -p or --password-fd gives it";
      return "password requested by the storage system and no terminal to type it";
    case BatchTerminalConsole::Unanswered::None:
      break;
  }
  return "the command failed with error " + Utils::formatErrorCode(code);
}

FinalResult BatchRunner::_execute(const BatchLine& line, CommandLine& commandLine, bool& stopsBatch) {
  CLI_TRACE_SCOPE();
  _clientFailure = false;
  _dialogue.takeUnanswered();
  bool opening = false;
  try {
    ArgumentVector args{"ridaviz-batch"};
    args.insert(args.end(), _options.clientArguments.begin(), _options.clientArguments.end());
    args.insert(args.end(), line.words.begin(), line.words.end());
    commandLine.parse(args, [](const CommandLine&) {});
    if (!_connection) {
      // Without its target, credentials or connection no command of the batch can go.
      stopsBatch = opening = true;
      _open(commandLine);
      stopsBatch = opening = false;
    }
    _connection->startCommand();
    FinalResult result = runOnConnection(*_connection, commandLine, _info, _dialogue);
    _answered = true;
    if (result.code != 0 && result.reason.empty())
      result.reason = "the command failed with error " + Utils::formatErrorCode(result.code);
    return result;
  } catch (const Utils::CLIException& e) {
    CLI_TRACE_ERROR("Line " << line.number << ": [" << Utils::formatErrorCode(e.getCode()) << "] "
                            << e.what());
    // Only a connection that could not carry the first request ends the batch; an answer lost
    // after the request went out is that command's failure alone.
    if (!_answered && isConnectionFailure(e.getCode()) && !(_connection && _connection->requestWentOut()))
      stopsBatch = true;
    _clientFailure = true;
    return failureResult(e.getCode(),
                         e.getReason().empty() ? _reasonOf(e.getCode(), opening) : e.getReason());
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
  record.cmdTimeAsked = commandLine.isSpecified(CommandLine::CmdTime);
  auto cmdTime = result.properties.find("CmdTime");
  if (cmdTime != result.properties.end()) record.cmdTime = cmdTime->second;
  if (_options.json) {
    _standardOutput.writeBytes(batchJsonLine(record));
  } else {
    reportResult(_output, commandLine, result);
    if (!record.detail.empty()) _writeError("line " + std::to_string(line.number) + ": " + record.detail);
  }
  return record.status;
}

void BatchRunner::_sayWhereItStopped(BatchLineReader& reader) {
  if (_lastLine == 0 || !reader.mayHaveMoreLines()) return;
  _writeError("stopped after line " + std::to_string(_lastLine) + "; later lines not run");
}

int BatchRunner::run(ByteSource& input) {
  CLI_TRACE_SCOPE();
  BatchLineReader reader(input);
  bool anyFailed = false;
  for (;;) {
    // Lines already read ahead are not taken once a stop was asked for either.
    if (BatchSignals::stopSignal() != 0) {
      _sayWhereItStopped(reader);
      break;
    }
    BatchLine line;
    try {
      line = reader.next();
    } catch (const Utils::CLIException& e) {
      // No line after a read error is run: the input may have lost any part of them.
      CLI_TRACE_ERROR("Reading the commands failed after line " << _lastLine);
      writeBatchFailure(e.getCode(), e.getReason(), _options.json);
      if (_lastLine != 0)
        _writeError("stopped after line " + std::to_string(_lastLine) + "; later lines not run");
      _clientFailure = true;
      return 1;
    }
    if (line.kind == BatchLine::End) break;
    _lastLine = line.number;
    bool stopsBatch = false;
    int status = 0;
    if (line.kind == BatchLine::Refused) {
      CLI_TRACE_ERROR("Line " << line.number << " refused: " << line.reason);
      _clientFailure = true;
      status = _finish(line, _base, failureResult(Utils::ErrorCode::kSyntaxError, line.reason));
    } else {
      CommandLine commandLine;
      FinalResult result = _execute(line, commandLine, stopsBatch);
      // A line that did not parse is reported with the batch's own options.
      status = _finish(line, commandLine.getCommand().empty() ? _base : commandLine, result);
    }
    // Results nobody receives: the batch stops before its next command.
    if (int error = Platform::standardOutputError()) {
      _writeError("line " + std::to_string(line.number) +
                  ": writing the results failed: " + PosixIO::describe(error));
      _sayWhereItStopped(reader);
      return 1;
    }
    if (status != 0) {
      anyFailed = true;
      if (!_options.keepGoing || stopsBatch) {
        _sayWhereItStopped(reader);
        return status;
      }
    }
  }
  return anyFailed ? 1 : 0;
}

}  // namespace Client
}  // namespace RIDAVIZ
