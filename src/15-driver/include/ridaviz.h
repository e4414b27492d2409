#pragma once

namespace RIDAVIZ {
namespace Client {

// The driver: one run of the client. Returns the exit status 0, 1 or 2; 1 as well when output to
// standard output or standard error was lost (a closed pipe does not count).
// `argv` may be modified: the value of the password option is overwritten once it has been copied.
int runClient(int argc, char** argv);

}  // namespace Client
}  // namespace RIDAVIZ
