#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "FileServeOption.h"

namespace RIDAVIZ {
namespace Client {

// The options of one batch. Its own options are matched exactly; every other option is matched
// as the client matches it (CommandLine: names, abbreviations, letter case) and must be one of
// the connection and output options (the batch rows of CommandLine::table()), which then apply to
// every command of the batch.
struct BatchOptions {
  bool json = false;
  bool keepGoing = false;
  bool help = false;
  bool version = false;
  // --check: every line is read and checked as the batch would check it, and nothing is sent.
  bool check = false;
  // The SHA-256 fingerprints of --pin-sha256 (getSha256Fingerprint's form): the server's
  // certificate must have one of them.
  std::vector<std::string> pinnedFingerprints;
  // --password-fd: the descriptor the password is read from, or -1.
  int passwordFd = -1;
  // The client options with their values, in the order given.
  ArgumentVector clientArguments;
  // Indexes into the program's argument vector that hold a sensitive option's value (the
  // password), recorded as parsing goes so that the caller can wipe them even after a failure.
  std::vector<std::size_t> sensitiveArguments;
  // The file of commands; empty or "-" for standard input.
  std::string file;
};

// `args[0]` is the program. Throws CLIException 0x1000018 for an option that is no batch option,
// no connection or output option, that matches more than one name or none, or that lacks its
// value, for more than one file, for --password-fd with -p or -securePassword, and for a
// --pin-sha256 without a fingerprint; its reason names the option and, for an unknown one, the
// nearest batch or client option ("unknown option -json (did you mean --json?)"). Any argument
// that matches no option and does not begin with "-" (or is "-") is the file.
void parseBatchOptions(const ArgumentVector& args, BatchOptions& options);

// The text of --help. Its list of the client options that apply to a batch comes from the option
// table (CommandLine::table()).
std::string batchUsage();

// The batch option or client option nearest to `argument` (letter case and leading dashes aside:
// the same name, a name it begins, or one or two letters apart), empty when none is near.
std::string nearestBatchOption(const std::string& argument);

}  // namespace Client
}  // namespace RIDAVIZ
