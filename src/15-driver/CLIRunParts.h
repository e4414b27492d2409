#pragma once

#include <cstddef>
#include <vector>

namespace RIDAVIZ {
namespace Client {

class Console;
struct ConnectionInfo;

// The pieces every run of a client program shares, whether it sends one command or many.

// Routes the secure storage platform's own trace lines into the client's trace.
int vexaTrace(const char* text, int length);

// Wipes the bytes of the arguments at `indexes` (a password's value, once copied) from the
// process's own argument vector, so that they do not linger in the process list.
void wipeArguments(const std::vector<std::size_t>& indexes, int argc, char** argv);

// The three lines of the version: version, branch and revision.
void writeVersion(Console& console);

// The header before an answer: the storage system's address and port and the kind of connection.
void writeHeader(Console& console, const ConnectionInfo& info);

}  // namespace Client
}  // namespace RIDAVIZ
