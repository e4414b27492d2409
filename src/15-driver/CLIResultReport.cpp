/*
 * Turns a run's final result into console output and an exit status. An access-denied text is
 * replaced by a hint chosen from the credential options given. Failures get a leading line, sent
 * to standard error only with EnableStdErr. The status always comes from runStatusOf.
 */
#include "CLIResultReport.h"

#include "CLICommandLine.h"
#include "CLIConsole.h"
#include "CLIException.h"
#include "CLITrace.h"
#include "ErrorCodes.h"
#include "ServerTextWriter.h"

namespace RIDAVIZ {
namespace Client {

using Utils::ErrorCode::kAccessDenied;
using Utils::ErrorCode::kIncomplete;

std::string accessFailureText(const CommandLine& commandLine, const std::string& text) {
  bool user = commandLine.isSpecified(CommandLine::User);
  bool password =
      commandLine.isSpecified(CommandLine::Password) || commandLine.isSpecified(CommandLine::SecurePassword);
  // The order matters: with neither option given, a general hint; then a missing user; then a
  // missing password (-p or -securePassword counts). Only with both given does the server's text
  // stand.
  if (!user && !password) {
    return "You do not have access to perform the requested operation. Please check the user name and "
           "password. (Error Code:0x6000001)";
  }
  if (!user) return "The user name is not specified. Please use \"-u <user_name>\". (Error Code:0x6000001)";
  if (!password) {
    return "The password is not specified. Please use \"-p <password> or -securePassword\". (Error "
           "Code:0x6000001)";
  }
  return text;
}

int runStatusOf(int32_t code, bool silent) {
  if (code == 0) return 0;
  // For example, kIncomplete without -silent gives 2, with -silent 1, and any other non-zero code
  // gives 1.
  return code == kIncomplete && !silent ? 2 : 1;
}

int reportResult(Console& console, const CommandLine& commandLine, const FinalResult& result) {
  CLI_TRACE_SCOPE();
  const int32_t code = result.code;
  const std::string& text = result.text;
  const Protocol::ParameterMap& properties = result.properties;
  std::string resultText = code == kAccessDenied ? accessFailureText(commandLine, text) : text;
  CLI_TRACE_DEBUG("Result code: [" << Utils::formatErrorCode(code) << "]");
  CLI_TRACE_DEBUG("Result string: [" << resultText << "]");

  bool silent = commandLine.isSpecified(CommandLine::Silent);
  bool toStdErr = false;
  if (code != 0 && !silent) {
    // This returns before anything is printed, so neither the text nor the command time is shown.
    if (code == kIncomplete) return 2;  // printed without any text
    // Only unsilenced failures can go to standard error; success and silent failures keep standard
    // output.
    toStdErr = commandLine.isSpecified(CommandLine::EnableStdErr);
    console.write("Operation failed. Error code: " + Utils::formatErrorCode(code) + "\n", toStdErr);
  }
  // The text and the command time come from the server.
  if (!resultText.empty()) ServerTextWriter::writeWhole(console, resultText + "\n", toStdErr);
  auto cmdTime = properties.find("CmdTime");
  // The command time always goes to standard output, even when the failure text went to standard
  // error.
  if (cmdTime != properties.end()) ServerTextWriter::writeWhole(console, "\n" + cmdTime->second + "\n");
  return runStatusOf(code, silent);
}

}  // namespace Client
}  // namespace RIDAVIZ
