/*
 * Holds steps that every client program shares. These are process setup around an activity, a
 * scoped secure-store session that routes the platform's trace, and wiping of sensitive arguments
 * after parsing. Version and header printing are here too.
 */
#include "SharedRunSteps.h"

#include <cstring>
#include <exception>
#include <string>

#include "BuildInfo.h"
#include "CLIConnectionInfo.h"
#include "CLIConsole.h"
#include "CLIConsoleUtils.h"
#include "CLIException.h"
#include "CLITrace.h"
#include "CLIVexaServiceManager.h"
#include "DaxoTrace.h"
#include "ProcessLimits.h"

namespace RIDAVIZ {
namespace Client {

int runProcess(int argc, char** argv, int (*activity)(int, char**), const ProcessSignals& signals) {
  Platform::prepareStandardStreams();
  ProcessLimits::disableCoreDumps();
  ProcessLimits::ignoreFileSizeSignal();
  signals.install();
  CLI_TRACE_SCOPE();
  int status = activity(argc, argv);
  if (signals.afterActivity) signals.afterActivity();
  // Lost output turns only a zero status into 1; a non-zero status passes unchanged.
  return status == 0 && Platform::isOutputLost() ? 1 : status;
}

// The callback stays installed for the session's lifetime; the destructor restores the default.
StoreSession::StoreSession() { Daxo::TRACE::setTraceCallback(vexaTrace); }

StoreSession::~StoreSession() {
  // Every failure is caught and traced so the destructor never throws, and cleanup still runs
  // after a failed backup.
  try {
    if (_backup) CLIVexaServiceManager::backup();
  } catch (const Utils::CLIException&) {
    CLI_TRACE_ERROR("The store's backup failed");
  } catch (const std::exception& e) {
    CLI_TRACE_ERROR("The store's backup failed: " << e.what());
  } catch (...) {
    CLI_TRACE_ERROR("The store's backup failed");
  }
  try {
    CLIVexaServiceManager::cleanup();
  } catch (...) {
  }
  Daxo::TRACE::setTraceDefault();
}

int vexaTrace(const char* text, int length) {
  // The text is taken by its length, not as a terminated string; a non-positive length is ignored.
  if (length <= 0) return 0;
  std::string line(text, static_cast<std::size_t>(length));
  KELD_TRACE("VEXA_TRACE", "DEBUG", line.c_str());
  return 0;
}

void parseThenWipe(const std::function<void()>& parse, const std::vector<std::size_t>& indexes, int argc,
                   char** argv) {
  // The destructor wipes whether parse returns or throws. The indexes are read by reference at
  // that point, so indexes recorded during parsing are included. Out-of-range or null entries are
  // skipped.
  struct Wiper {
    const std::vector<std::size_t>& indexes;
    int argc;
    char** argv;
    ~Wiper() {
      for (std::size_t index : indexes) {
        if (index < static_cast<std::size_t>(argc) && argv[index] != nullptr)
          std::memset(argv[index], 0, std::strlen(argv[index]));
      }
    }
  } wiper{indexes, argc, argv};
  parse();
}

void writeVersion(Console& console) {
  console.write(std::string("Version:  ") + RIDAVIZ_BUILD_VERSION + "\n");
  console.write(std::string("Branch:   ") + RIDAVIZ_BUILD_BRANCH + "\n");
  console.write(std::string("Revision: ") + RIDAVIZ_BUILD_REVISION + "\n");
}

void writeHeader(Console& console, const ConnectionInfo& info) {
  console.write("Storage system address: " + info.address + "\n");
  console.write("Storage system port: " + std::to_string(info.port) + "\n");
  console.write(info.secured ? "HTTPS connection\n" : "HTTP connection\n");
  console.write("\n");
}

}  // namespace Client
}  // namespace RIDAVIZ
