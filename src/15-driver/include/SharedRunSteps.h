#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace RIDAVIZ {
namespace Client {

class Console;
struct ConnectionInfo;

// The pieces every run of a client program shares, whether it sends one command or many.

// How a program meets its ending signals: `install` runs once the process is set up, before the
// activity; `afterActivity` (may be null) once the activity returned, and may end the process.
struct ProcessSignals {
  void (*install)();
  void (*afterActivity)();
};

// One process of a client program around its `activity`: the standard streams are taken before
// the trace or any other file can take a closed one, core dumps are off and SIGXFSZ is ignored
// before any password is read, then the signals are installed. Output that did not reach its
// stream is no success, whatever the activity returned: the status is then 1.
int runProcess(int argc, char** argv, int (*activity)(int, char**), const ProcessSignals& signals);

// The secure store of one run: the platform's trace lines go to the client's trace while it
// lives; when it ends, however the run ends, the store is backed up (unless skipBackup() was
// called: after a failure of the run) and released, and the trace callback removed.
class StoreSession {
 public:
  StoreSession();
  ~StoreSession();
  void skipBackup() { _backup = false; }
  StoreSession(const StoreSession&) = delete;
  StoreSession& operator=(const StoreSession&) = delete;

 private:
  bool _backup = true;
};

// Routes the secure storage platform's own trace lines into the client's trace.
int vexaTrace(const char* text, int length);

// Runs `parse` over the process's arguments, then wipes the bytes of the arguments at `indexes`
// (a password's value, recorded as parsing goes) from the process's own argument vector, so that
// they do not linger in the process list; however parsing ends.
void parseThenWipe(const std::function<void()>& parse, const std::vector<std::size_t>& indexes, int argc,
                   char** argv);

// The three lines of the version: version, branch and revision.
void writeVersion(Console& console);

// The header before an answer: the storage system's address and port and the kind of connection.
void writeHeader(Console& console, const ConnectionInfo& info);

}  // namespace Client
}  // namespace RIDAVIZ
