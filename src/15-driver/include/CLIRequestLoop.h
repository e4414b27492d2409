#pragma once

#include <cstdint>
#include <string>

#include "CLIExecResult.h"
#include "ParameterMap.h"

namespace RIDAVIZ {
namespace Client {

class ClientHooks;
class CommandLine;
class Console;

// One exchange with the storage system (a management command, an upload or a download) with the
// given request parameters.
class RequestExecutor {
 public:
  virtual ~RequestExecutor() = default;
  virtual ExecResult execute(const Protocol::ParameterMap& parameters) = 0;
};

struct FinalResult {
  int32_t code = 0;
  std::string text;
  Protocol::ParameterMap properties;
  std::string reason;  // the failure's sentence for the user (CLIException::getReason), or empty
};

// Asks until one of the "|"-separated answers is typed (any letter case); any line when `answers`
// is empty. Throws CLIException 0x4 when the input ends before an accepted answer.
std::string askConfirmation(Console& console, const std::string& prompt, const std::string& answers);

// Shows `message`, then reads a hidden password, twice when `confirm` is set, until both agree.
// With `confirm`, throws CLIException 0x4 when the input ends before a pair was typed.
std::string askSecurePassword(Console& console, const std::string& message, bool confirm);

// Runs exchanges until a final result arrives, answering confirmations and password requests at
// the console; each later request carries every answer given so far.
FinalResult runRequestLoop(RequestExecutor& executor, ClientHooks& hooks, const CommandLine& commandLine,
                           Console& console);

}  // namespace Client
}  // namespace RIDAVIZ
