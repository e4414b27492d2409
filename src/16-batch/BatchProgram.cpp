#include "BatchProgram.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "BatchCheck.h"
#include "BatchInput.h"
#include "BatchOptions.h"
#include "BatchRunner.h"
#include "BatchSignals.h"
#include "CLICommandLine.h"
#include "CLIConsole.h"
#include "CLIConsoleUtils.h"
#include "CLIException.h"
#include "CLITrace.h"
#include "ErrorMessages.h"
#include "PosixIO.h"
#include "SharedRunSteps.h"

namespace RIDAVIZ {
namespace Client {

namespace {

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

// The password of --password-fd: the first line of `fd` without its line end (LF, or CR LF), at
// most 64 KiB; `fd` is closed. Throws CLIException 0x4 when the input ends before any byte.
std::string readPasswordFrom(int fd, const BatchOptions& options) {
  const std::string name = "--password-fd " + std::to_string(fd);
  if (fd == STDOUT_FILENO || fd == STDERR_FILENO)
    throw Utils::CLIException("", Utils::ErrorCode::kSyntaxError)
        .setReason(name + ": standard output and standard error hold no password");
  if (fd == STDIN_FILENO && (options.file.empty() || options.file == "-"))
    throw Utils::CLIException("", Utils::ErrorCode::kSyntaxError)
        .setReason(name + ": standard input carries the commands; name their file");
  const std::size_t kMaxPassword = std::size_t{64} * 1024;
  std::string password;
  bool any = false;
  int error = 0;
  for (;;) {
    char byte = 0;
    std::size_t got = 0;
    error = PosixIO::readSome(fd, &byte, 1, got);
    if (error != 0 || got == 0) break;
    any = true;
    if (byte == '\n') break;
    if (password.size() == kMaxPassword) {
      error = -1;
      break;
    }
    password.push_back(byte);
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  KeldDebug::KeldTracer::getInstance()->registerSecret(password);
  if (fd == STDIN_FILENO) {
    // Standard input stays taken, so that no file opened later lands on it.
    PosixIO::FileDescriptor empty;
    if (PosixIO::openFile("/dev/null", O_RDONLY, empty) == 0) PosixIO::duplicateOnto(empty.get(), fd);
  } else {
    PosixIO::closeDescriptor(fd);
  }
  if (error == -1) {
    throw Utils::CLIException("", Utils::ErrorCode::kOperationNotCompleted)
        .setReason(name + ": the password is longer than 64 KiB");
  }
  if (error != 0) {
    throw Utils::CLIException("", Utils::ErrorCode::kFileAccessFailed)
        .setReason("reading " + name + " failed: " + PosixIO::describe(error));
  }
  if (!any) {
    throw Utils::CLIException("", Utils::ErrorCode::kOperationNotCompleted)
        .setReason(name + ": the input ended before the password");
  }
  return password;
}

int runBatchOptions(int argc, char** argv) {
  PlatformConsole console;
  BatchOptions options;
  CommandLine base;
  StoreSession store;
  try {
    parseThenWipe([&] { parseBatchOptions(ArgumentVector(argv, argv + argc), options); },
                  options.sensitiveArguments, argc, argv);
    if (options.help) {
      console.write(batchUsage());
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
    // Results could only be lost: nothing is read or sent.
    if (Platform::wasClosedAtStart(STDOUT_FILENO)) {
      throw Utils::CLIException("", Utils::ErrorCode::kFileAccessFailed)
          .setReason("standard output is closed; no result could be written");
    }
    if (options.check) {
      // Only the lines are read: no password, terminal, store or connection.
      store.skipBackup();
      BatchInput input(options.file);
      PlatformConsole out;
      return checkBatchLines(options.clientArguments, base.isSpecified(CommandLine::Silent), input,
                             [&out](const std::string& line) { out.writeBytes(line); });
    }
    if (options.passwordFd >= 0) {
      // Given to every command as -p would be, without ever being in the arguments.
      options.clientArguments.push_back("-p");
      options.clientArguments.push_back(readPasswordFrom(options.passwordFd, options));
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
    // Under --json (and --check), standard output carries the JSON lines alone, even when the
    // options failed before --json was reached.
    bool json = options.json || options.check;
    for (int i = 1; i < argc && !json; ++i)
      json = argv[i] != nullptr && (std::string(argv[i]) == "--json" || std::string(argv[i]) == "--check");
    writeBatchFailure(e.getCode(), e.getReason(), json);
    return 1;
  }
}

}  // namespace

int runBatch(int argc, char** argv) {
  return runProcess(argc, argv, runBatchOptions,
                    ProcessSignals{BatchSignals::install, BatchSignals::endIfStopped});
}

}  // namespace Client
}  // namespace RIDAVIZ
