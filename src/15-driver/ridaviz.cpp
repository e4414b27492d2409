#include "ridaviz.h"

#include <exception>
#include <string>
#include <vector>

#include "CLICertificateStore.h"
#include "CLIClientHooks.h"
#include "CLICommandLine.h"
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
#include "CLIVexaServiceManager.h"
#include "DaxoTrace.h"
#include "ErrorMessages.h"
#include "InterruptCleanup.h"
#include "ProcessLimits.h"

namespace RIDAVIZ {
namespace Client {

namespace {

void vexaLockboxBackup() {
  CLI_TRACE_SCOPE();
  try {
    CLIVexaServiceManager::backup();
  } catch (const Utils::CLIException&) {
    CLI_TRACE_ERROR("vexaLockboxBackup failed with CLIException");
  } catch (const std::exception& e) {
    CLI_TRACE_ERROR("vexaLockboxBackup failed std::exception: " << e.what());
  } catch (...) {
    CLI_TRACE_ERROR("vexaLockboxBackup failed with unknown error");
  }
}

void revertVexaTracer() { Daxo::TRACE::setTraceDefault(); }

// Runs its function when the driver leaves, however it leaves, unless dismissed.
class ExitHook {
 public:
  explicit ExitHook(void (*function)()) : _function(function) {}
  ~ExitHook() {
    if (_dismissed) return;
    try {
      _function();
    } catch (...) {
    }
  }
  void dismiss() { _dismissed = true; }
  ExitHook(const ExitHook&) = delete;
  ExitHook& operator=(const ExitHook&) = delete;

 private:
  void (*_function)();
  bool _dismissed = false;
};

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
  ClientHooks hooks;
  if (commandLine.isSpecified(CommandLine::Silent)) hooks.getParameters()["Silent"] = "true";
  if (commandLine.isSpecified(CommandLine::CmdTime)) hooks.getParameters()["CmdTime"] = "true";
  std::unique_ptr<RequestExecutor> connection = ConnectionExecutor::create(info, commandLine, console);
  if (!commandLine.isSpecified(CommandLine::NoHeader)) writeHeader(console, info);
  return runRequestLoop(*connection, hooks, commandLine, console);
}

int runActivity(int argc, char** argv) {
  PlatformConsole console;
  FinalResult result;

  CommandLine commandLine;
  Daxo::TRACE::setTraceCallback(vexaTrace);
  ExitHook revertTracer(revertVexaTracer);
  ExitHook cleanupManager(CLIVexaServiceManager::cleanup);
  ExitHook backupLockbox(vexaLockboxBackup);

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
    backupLockbox.dismiss();
  }
  const int status = reportResult(console, commandLine, result);
  if (!result.reason.empty()) console.write(result.reason + "\n", true);
  return status;
}

}  // namespace

int runClient(int argc, char** argv) {
  // Before the trace, or any other file, can take a closed standard descriptor.
  Platform::prepareStandardStreams();
  // Before any password is read: the run's memory is never dumped, and an interrupted run
  // cleans up before it ends.
  ProcessLimits::disableCoreDumps();
  ProcessLimits::ignoreFileSizeSignal();
  InterruptCleanup::install();
  CLI_TRACE_SCOPE();
  int status = runActivity(argc, argv);
  // Output that did not reach its stream is no success, whatever the activity reported.
  return status == 0 && Platform::isOutputLost() ? 1 : status;
}

}  // namespace Client
}  // namespace RIDAVIZ
