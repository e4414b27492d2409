#include "BatchProgram.h"

#include <unistd.h>

#include <exception>
#include <string>

#include "BatchInput.h"
#include "BatchOptions.h"
#include "BatchRunner.h"
#include "BatchSignals.h"
#include "CLICommandLine.h"
#include "CLIConsole.h"
#include "CLIConsoleUtils.h"
#include "CLIException.h"
#include "CLIRunParts.h"
#include "CLITrace.h"
#include "CLIVexaServiceManager.h"
#include "DaxoTrace.h"
#include "ErrorMessages.h"
#include "PosixIO.h"
#include "ProcessLimits.h"

namespace RIDAVIZ {
namespace Client {

namespace {

const char kUsage[] =
    "Usage: ridaviz-batch [OPTIONS] [FILE]\n"
    "\n"
    "Runs the management commands of FILE (standard input when FILE is absent or \"-\"), one a line,\n"
    "over one connection. A line is what follows the options of one ridaviz run: the object path\n"
    "(or help) and its qualifiers, quoted as in a POSIX shell. Blank lines and lines beginning\n"
    "with # are skipped.\n"
    "\n"
    "OPTIONS are the connection and output options of ridaviz (-d, -port, -u, -p, -securePassword,\n"
    "-http, -sslPolicy, -t, -s, -gmtoff, -noHeader, -silent, -cmdTime, --nocolor, -enableStdErr),\n"
    "which apply to every command, and:\n"
    "  --json        one JSON object per command on its own line\n"
    "  --keep-going  run every line; the exit status is 1 when any command failed\n"
    "  --pin-sha256 FINGERPRINT\n"
    "                the server's certificate must have this SHA-256 (hex pairs, ':' optional;\n"
    "                repeatable); store and -sslPolicy are not asked\n"
    "  --help        this text\n"
    "  --version     the version\n";

// The store's backup and release when the batch ends, and the trace callback's removal, however
// the batch ends; the backup only after a batch that did not end on a failure of its own.
class StoreSession {
 public:
  StoreSession() { Daxo::TRACE::setTraceCallback(vexaTrace); }
  ~StoreSession() {
    try {
      if (_backup) CLIVexaServiceManager::backup();
    } catch (...) {
      CLI_TRACE_ERROR("The store's backup failed");
    }
    try {
      CLIVexaServiceManager::cleanup();
    } catch (...) {
    }
    Daxo::TRACE::setTraceDefault();
  }
  void skipBackup() { _backup = false; }
  StoreSession(const StoreSession&) = delete;
  StoreSession& operator=(const StoreSession&) = delete;

 private:
  bool _backup = true;
};

class TerminalHandle {
 public:
  TerminalHandle() : _fd(Platform::openControllingTerminal()) {}
  ~TerminalHandle() {
    if (_fd >= 0) PosixIO::closeDescriptor(_fd);
  }
  int fd() const { return _fd; }
  TerminalHandle(const TerminalHandle&) = delete;
  TerminalHandle& operator=(const TerminalHandle&) = delete;

 private:
  int _fd;
};

int runBatchOptions(int argc, char** argv) {
  PlatformConsole console;
  BatchOptions options;
  CommandLine base;
  StoreSession store;
  try {
    try {
      parseBatchOptions(ArgumentVector(argv, argv + argc), options);
    } catch (...) {
      wipeArguments(options.sensitiveArguments, argc, argv);
      throw;
    }
    wipeArguments(options.sensitiveArguments, argc, argv);
    if (options.help) {
      console.write(kUsage);
      return 0;
    }
    if (options.version) {
      writeVersion(console);
      return 0;
    }
    // The options are checked once, with a command standing for every line's.
    ArgumentVector args{"ridaviz-batch"};
    args.insert(args.end(), options.clientArguments.begin(), options.clientArguments.end());
    args.push_back("help");
    base.parse(args, [](const CommandLine&) {});
    if (!options.pinnedFingerprints.empty() && base.isSpecified(CommandLine::Http)) {
      CLI_TRACE_ERROR("--pin-sha256 with -http");
      throw Utils::CLIException("", Utils::ErrorCode::kSyntaxError)
          .setReason("--pin-sha256 needs HTTPS: over -http the server shows no certificate");
    }

    BatchInput input(options.file);
    TerminalHandle terminal;
    BatchRunner runner(options, base, terminal.fd());
    int status = runner.run(input);
    if (runner.endedOnClientFailure() && status != 0) store.skipBackup();
    return status;
  } catch (const Utils::CLIException& e) {
    CLI_TRACE_ERROR("CLI exception is caught: [" << Utils::formatErrorCode(e.getCode()) << "] " << e.what());
    store.skipBackup();
    // Under --json, standard output carries the JSON lines alone.
    const int32_t code = e.getCode();
    console.write("Operation failed. Error code: " + Utils::formatErrorCode(code) + "\n", options.json);
    console.write(std::string(Utils::getErrorMessage(code)) + "\n", options.json);
    if (!e.getReason().empty()) console.write("ridaviz-batch: " + e.getReason() + "\n", true);
    return 1;
  }
}

}  // namespace

int runBatch(int argc, char** argv) {
  Platform::prepareStandardStreams();
  ProcessLimits::disableCoreDumps();
  ProcessLimits::ignoreFileSizeSignal();
  BatchSignals::install();
  Platform::endInputOnInterrupt(BatchSignals::stopFlag(), BatchSignals::stopSignals());
  CLI_TRACE_SCOPE();
  int status = runBatchOptions(argc, argv);
  if (BatchSignals::stopSignal() != 0) BatchSignals::endByStopSignal();
  return status == 0 && Platform::isOutputLost() ? 1 : status;
}

}  // namespace Client
}  // namespace RIDAVIZ
