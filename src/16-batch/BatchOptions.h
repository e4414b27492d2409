#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "FileServeOption.h"

namespace RIDAVIZ {
namespace Client {

// The options of one batch. Its own options are matched exactly; every other option is matched
// as the client matches it (CommandLine: names, abbreviations, letter case) and must be one of
// the connection and output options, which then apply to every command of the batch.
struct BatchOptions {
  bool json = false;
  bool keepGoing = false;
  bool help = false;
  bool version = false;
  // The SHA-256 fingerprints of --pin-sha256 (getSha256Fingerprint's form): the server's
  // certificate must have one of them.
  std::vector<std::string> pinnedFingerprints;
  // The client options with their values, in the order given.
  ArgumentVector clientArguments;
  // Indexes into the program's argument vector that hold a sensitive option's value (the
  // password), recorded as parsing goes so that the caller can wipe them even after a failure.
  std::vector<std::size_t> sensitiveArguments;
  // The file of commands; empty or "-" for standard input.
  std::string file;
};

// `args[0]` is the program. Throws CLIException 0x1000018 for an option that is no batch option,
// no connection or output option, or that matches more than one name or none, for more than one
// file, and (with a reason) for a --pin-sha256 without a fingerprint. Any argument that matches no
// option and does not begin with "-" (or is "-") is the file.
void parseBatchOptions(const ArgumentVector& args, BatchOptions& options);

}  // namespace Client
}  // namespace RIDAVIZ
