#pragma once

#include <cstdint>
#include <string>

#include "CLIRequestLoop.h"

namespace RIDAVIZ {
namespace Client {

class CommandLine;
class Console;

// The text shown for an access failure (0x6000001), chosen by the credential options given.
std::string accessFailureText(const CommandLine& commandLine, const std::string& text);

// The exit status of a run that ends with `code`: 0 for success, 2 for 0x13ffffe without -silent,
// 1 for any other failure.
int runStatusOf(int32_t code, bool silent);

// Prints the outcome of a run (failure line, result text, command time) and returns the exit
// status: 0 for success, 1 for a failure, 2 for 0x13ffffe without -silent.
int reportResult(Console& console, const CommandLine& commandLine, const FinalResult& result);

}  // namespace Client
}  // namespace RIDAVIZ
