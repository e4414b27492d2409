/*
 * Runs one command of the client. It parses arguments, answers the options that end the run early,
 * then sends one request and reports it. Any CLIException becomes a final result from the local
 * message table and skips the store's backup. The report and any reason line are printed on every
 * path that reaches the end.
 */
#include "ridaviz.h"

#include <string>

#include "CLICertificateStore.h"
#include "CLICommandLine.h"
#include "CLIConnection.h"
#include "CLIConnectionExecutor.h"
#include "CLIConsole.h"
#include "CLIConsoleUtils.h"
#include "CLIException.h"
#include "CLIRequestLoop.h"
#include "CLIResultReport.h"
#include "CLIRootHelp.h"
#include "CLISecurityLevelOptions.h"
#include "CLITrace.h"
#include "ErrorMessages.h"
#include "InterruptCleanup.h"
#include "SharedRunSteps.h"

namespace RIDAVIZ {
namespace Client {

namespace {

FinalResult runRequest(const CommandLine& commandLine, const ConnectionInfo& info, Console& console) {
  CLI_TRACE_SCOPE();
  CLIConnection connection(info, commandLine.isSpecified(CommandLine::Silent), console);
  // Without -noHeader, the address, port and connection kind come before the answer.
  if (!commandLine.isSpecified(CommandLine::NoHeader)) writeHeader(console, info);
  return runOnConnection(connection, commandLine, info, console);
}

int runActivity(int argc, char** argv) {
  PlatformConsole console;
  FinalResult result;

  CommandLine commandLine;
  // The store session is destroyed at any return, after the report on the normal path, so backup
  // and cleanup follow the output.
  StoreSession store;

  try {
    // The security-level options run as the step the parse calls once the activity is chosen.
    parseThenWipe([&] { commandLine.parse(ArgumentVector(argv, argv + argc), applySecurityLevelOptions); },
                  commandLine.getSensitiveArgumentIndexes(), argc, argv);

    if (commandLine.isSpecified(CommandLine::Version)) {
      writeVersion(console);
      return 0;
    }
    if (commandLine.isSpecified(CommandLine::Usage)) {
      commandLine.showUsage(
          [](const CommandLine& model, const std::string& topic) { RootHelp(model).processRequest(topic); });
      return 0;
    }
    if (handleCertificates(commandLine)) return 0;

    ConnectionInfo info;
    // When this returns true, its text is the whole output and the run ends with 0.
    if (collectConnectionInfo(commandLine, info, result.text, console)) {
      console.write(result.text + "\n");
      return 0;
    }
    // With no switch and no command, the result keeps code 0 and empty text, so the report prints
    // nothing.
    if (commandLine.getUploadSwitch().isSpecified() || commandLine.getDownloadSwitch().isSpecified() ||
        !commandLine.getCommand().empty()) {
      result = runRequest(commandLine, info, console);
    }
  } catch (const Utils::CLIException& e) {
    CLI_TRACE_ERROR("CLI exception is caught: [" << Utils::formatErrorCode(e.getCode()) << "] " << e.what());
    // Code, local message, no properties, and the exception's reason for the extra line below.
    result = FinalResult{e.getCode(), Utils::getErrorMessage(e.getCode()), {}, e.getReason()};
    store.skipBackup();
  }
  const int status = reportResult(console, commandLine, result);
  // The reason goes to standard error after the report.
  if (!result.reason.empty()) console.write(result.reason + "\n", true);
  return status;
}

}  // namespace

// No step runs after the activity here.
int runClient(int argc, char** argv) {
  // An interrupted run cleans up before it ends.
  return runProcess(argc, argv, runActivity, ProcessSignals{InterruptCleanup::install, nullptr});
}

}  // namespace Client
}  // namespace RIDAVIZ
