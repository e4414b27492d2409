#pragma once

namespace RIDAVIZ {
namespace Client {

// One run of ridaviz-batch: its options, then every command of its input over one connection.
// Returns the exit status; ends the process by the signal that stopped it, when one did.
// `argv` may be modified: the value of the password option is overwritten once it has been copied.
int runBatch(int argc, char** argv);

}  // namespace Client
}  // namespace RIDAVIZ
