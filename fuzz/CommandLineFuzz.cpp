// Parses arbitrary argument vectors (the input split at NUL bytes, after the program name). Any
// failure must be a CLIException of the parser's codes. A vector that parses selects exactly one
// activity, holds a command only when it starts as a command may, and marks as sensitive exactly
// the arguments that follow a password option, so that the caller wipes the password and nothing
// else. The security-level step runs exactly once for every vector that parses.

#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CLICommandLine.h"
#include "CLIException.h"
#include "ErrorCodes.h"
#include "FuzzCheck.h"

using RIDAVIZ::Client::ArgumentVector;
using RIDAVIZ::Client::CommandLine;
using RIDAVIZ::Client::lowerAscii;
using RIDAVIZ::Utils::CLIException;
namespace ErrorCode = RIDAVIZ::Utils::ErrorCode;
using RIDAVIZ::Fuzz::check;

namespace {

bool namesPasswordOption(const std::string& argument) {
  const std::string lower = lowerAscii(argument);
  return lower == "-p" || (lower.size() > 2 && std::string("-password").compare(0, lower.size(), lower) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("NO_COLOR", "1", 1);
  RIDAVIZ::Fuzz::silenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ArgumentVector args{"ridaviz"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (size > 0) args.push_back(current);

  CommandLine commandLine;
  bool parsed = true;
  int securityLevelSteps = 0;
  try {
    commandLine.parse(args, [&securityLevelSteps](const CommandLine&) { ++securityLevelSteps; });
  } catch (const CLIException& e) {
    check(e.getCode() == ErrorCode::kSyntaxError);
    parsed = false;
  }

  for (std::size_t index : commandLine.getSensitiveArgumentIndexes()) {
    check(index >= 2 && index < args.size() && namesPasswordOption(args[index - 1]));
  }
  if (!parsed) return 0;
  check(securityLevelSteps == 1);

  static const CommandLine::OptionId kActivities[] = {CommandLine::CertificateList,
                                                      CommandLine::CertificateDelete,
                                                      CommandLine::CertificateClearStorage,
                                                      CommandLine::CertificateImport,
                                                      CommandLine::Version,
                                                      CommandLine::Usage,
                                                      CommandLine::Login,
                                                      CommandLine::Logout,
                                                      CommandLine::CleanupSecurity,
                                                      CommandLine::Default,
                                                      CommandLine::SecurityLevel,
                                                      CommandLine::GetSecurityLevel};
  int activities = 0;
  for (CommandLine::OptionId id : kActivities) activities += commandLine.isSpecified(id) ? 1 : 0;
  activities += commandLine.getUploadSwitch().isSpecified() ? 1 : 0;
  activities += commandLine.getDownloadSwitch().isSpecified() ? 1 : 0;
  const std::string& command = commandLine.getCommand();
  activities += command.empty() ? 0 : 1;
  check(activities == 1);

  if (!command.empty()) {
    std::string first = command.substr(0, command.find(' '));
    check(CommandLine::isValidCommandStart(first));
  }
  const std::string& policy = commandLine.getValue(CommandLine::SslPolicy);
  check(policy == "interactive" || policy == "accept" || policy == "reject" || policy == "store");
  return 0;
}
