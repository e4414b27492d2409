/*
 * Checks every line of a batch without sending anything. Each line that BatchLineReader returns
 * becomes a verdict, and the caller's write function receives that verdict as one JSON line. A
 * command line is appended to the batch's client options, behind a program name, and parsed by
 * CommandLine, so a line passes only when a run would accept its options and words together.
 * Reader refusals and parse failures both go through refuse, which fills in the code, its message
 * text and the exit status a run would have had.
 */
#include "BatchCheck.h"

#include "BatchJsonWriter.h"
#include "BatchSignals.h"
#include "CLICommandLine.h"
#include "CLIException.h"
#include "CLIResultReport.h"
#include "CLITrace.h"
#include "ErrorCodes.h"
#include "ErrorMessages.h"

namespace RIDAVIZ {
namespace Client {

namespace {

void refuse(BatchVerdict& verdict, int32_t code, const std::string& reason, bool silent) {
  verdict.kind = BatchVerdict::Refused;
  // Clearing words keeps a refused verdict from carrying a command's words.
  verdict.words.clear();
  verdict.code = code;
  verdict.result = Utils::getErrorMessage(code);
  verdict.status = runStatusOf(code, silent);
  verdict.detail = reason;
}

}  // namespace

int checkBatchLines(const ArgumentVector& clientArguments, bool silent, ByteSource& input,
                    const std::function<void(const std::string&)>& write) {
  CLI_TRACE_SCOPE();
  ArgumentVector options{"ridaviz-batch"};
  options.insert(options.end(), clientArguments.begin(), clientArguments.end());
  BatchLineReader reader(input, true);
  bool anyRefused = false;
  // A stop leaves the remaining lines unchecked and unwritten.
  while (BatchSignals::stopSignal() == 0) {
    BatchLine line = reader.next();
    if (line.kind == BatchLine::End) break;
    BatchVerdict verdict;
    verdict.line = line.number;
    verdict.command = line.text;
    if (line.kind == BatchLine::Skipped) {
      verdict.kind = BatchVerdict::Skip;
    } else if (line.kind == BatchLine::Refused) {
      refuse(verdict, Utils::ErrorCode::kSyntaxError, line.reason, silent);
    } else {
      // The command line each command of the batch is parsed into before it is sent.
      ArgumentVector args = options;
      args.insert(args.end(), line.words.begin(), line.words.end());
      try {
        CommandLine commandLine;
        commandLine.parse(args, [](const CommandLine&) {});
        verdict.kind = BatchVerdict::Run;
        verdict.words = line.words;
      } catch (const Utils::CLIException& e) {
        refuse(verdict, e.getCode(), e.getReason(), silent);
      }
    }
    if (verdict.kind == BatchVerdict::Refused) {
      CLI_TRACE_ERROR("Line " << line.number << " refused: " << verdict.detail);
      anyRefused = true;
    }
    write(batchVerdictJsonLine(verdict));
  }
  // An empty input, or a stop before the first line, still returns 0.
  return anyRefused ? 1 : 0;
}

}  // namespace Client
}  // namespace RIDAVIZ
