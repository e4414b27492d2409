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
#include "CLIRunParts.h"
#include "CLISecurityLevelOptions.h"
#include "CLITrace.h"
#include "ErrorMessages.h"
#include "InterruptCleanup.h"

namespace RIDAVIZ {
namespace Client {

namespace {

// Once the password option's value has been copied, its bytes are wiped from the process's own
// argument vector, so that it does not linger in the process list; on every way out of parsing.
class SensitiveArgumentWiper {
 public:
  SensitiveArgumentWiper(const CommandLine& commandLine, int argc, char** argv)
      : _commandLine(commandLine), _argc(argc), _argv(argv) {}
  ~SensitiveArgumentWiper() { wipeArguments(_commandLine.getSensitiveArgumentIndexes(), _argc, _argv); }
  SensitiveArgumentWiper(const SensitiveArgumentWiper&) = delete;
  SensitiveArgumentWiper& operator=(const SensitiveArgumentWiper&) = delete;

 private:
  const CommandLine& _commandLine;
  int _argc;
  char** _argv;
};

FinalResult runRequest(const CommandLine& commandLine, const ConnectionInfo& info, Console& console) {
  CLI_TRACE_SCOPE();
  CLIConnection connection(info, commandLine.isSpecified(CommandLine::Silent), console);
  if (!commandLine.isSpecified(CommandLine::NoHeader)) writeHeader(console, info);
  return runOnConnection(connection, commandLine, info, console);
}

int runActivity(int argc, char** argv) {
  PlatformConsole console;
  FinalResult result;

  CommandLine commandLine;
  StoreSession store;

  try {
    {
      ArgumentVector args(argv, argv + argc);
      SensitiveArgumentWiper wiper(commandLine, argc, argv);
      commandLine.parse(args, applySecurityLevelOptions);
    }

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
    if (collectConnectionInfo(commandLine, info, result.text, console)) {
      console.write(result.text + "\n");
      return 0;
    }
    if (commandLine.getUploadSwitch().isSpecified() || commandLine.getDownloadSwitch().isSpecified() ||
        !commandLine.getCommand().empty()) {
      result = runRequest(commandLine, info, console);
    }
  } catch (const Utils::CLIException& e) {
    CLI_TRACE_ERROR("CLI exception is caught: [" << Utils::formatErrorCode(e.getCode()) << "] " << e.what());
    result = FinalResult{e.getCode(), Utils::getErrorMessage(e.getCode()), {}, e.getReason()};
    store.skipBackup();
  }
  const int status = reportResult(console, commandLine, result);
  if (!result.reason.empty()) console.write(result.reason + "\n", true);
  return status;
}

}  // namespace

int runClient(int argc, char** argv) {
  // An interrupted run cleans up before it ends.
  return runProcess(argc, argv, runActivity, ProcessSignals{InterruptCleanup::install, nullptr});
}

}  // namespace Client
}  // namespace RIDAVIZ
