/*
 * Drives the conversation with the storage system. Each pass refreshes the client hooks, merges in
 * the answers collected so far and runs one exchange. It then either returns the final result or
 * asks the user at the console and loops. Answers live in a map that spans the whole loop, so
 * every later request repeats them, and a newer answer under the same key replaces the older one.
 * Both prompts throw once input ends, so the loop cannot spin without a user.
 */
#include "CLIRequestLoop.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <vector>

#include "CLIClientHooks.h"
#include "CLICommandLine.h"
#include "CLIConsole.h"
#include "CLIException.h"
#include "CLITrace.h"
#include "SecretParameters.h"
#include "ServerTextWriter.h"

namespace RIDAVIZ {
namespace Client {

namespace {

// For example, "y|yes" splits into "y" and "yes", and "YES" is accepted. Empty pieces, as in
// "y||n", are skipped so they never accept an empty line.
bool isAcceptedAnswer(const std::string& line, const std::string& answers) {
  if (answers.empty()) return true;
  std::vector<std::string> pieces;
  boost::algorithm::split(pieces, answers, boost::algorithm::is_any_of("|"));
  for (const std::string& piece : pieces) {
    if (!piece.empty() && boost::algorithm::iequals(line, piece)) return true;
  }
  return false;
}

}  // namespace

std::string askConfirmation(Console& console, const std::string& prompt, const std::string& answers) {
  CLI_TRACE_SCOPE();
  for (;;) {
    ServerTextWriter::writeWhole(console, prompt);
    std::string line;
    bool gotLine = console.readLine(line);
    // The line is checked before the end of input. A matching line read as input ends is still
    // accepted, and with empty answers the end of input returns whatever was read.
    if (isAcceptedAnswer(line, answers)) return line;
    if (!gotLine) {
      // Asking again would never end: nobody is left to answer.
      console.write("\n");
      CLI_THROW(Utils::ErrorCode::kOperationNotCompleted, "Input ended before an accepted answer");
    }
  }
}

std::string askSecurePassword(Console& console, const std::string& message, bool confirm) {
  CLI_TRACE_SCOPE();
  ServerTextWriter::writeWhole(console, message + "\n");
  for (;;) {
    std::string password;
    console.write("Password: ");
    bool typed = console.readHiddenLine(password);
    console.write("\n");
    // Nobody is left to answer: an empty answer would only be asked for again, and an empty pair
    // would pass as confirmed. No request goes out after the end of input.
    if (!typed) CLI_THROW(Utils::ErrorCode::kOperationNotCompleted, "Input ended before the password");
    // The password is registered with the tracer as a secret before it is returned or compared.
    KeldDebug::KeldTracer::getInstance()->registerSecret(password);
    if (!confirm) return password;

    std::string again;
    console.write("Confirm password: ");
    bool confirmed = console.readHiddenLine(again);
    console.write("\n");
    if (!confirmed) {
      CLI_THROW(Utils::ErrorCode::kOperationNotCompleted, "Input ended before the password was confirmed");
    }
    // On a mismatch both entries are asked for again.
    if (password == again) return password;
    console.write("Passwords do not match.\n");
  }
}

FinalResult runRequestLoop(RequestExecutor& executor, ClientHooks& hooks, const CommandLine& commandLine,
                           Console& console) {
  CLI_TRACE_SCOPE();
  // Holds "ProtocolVersion" and every answer, and outlives each pass so each request repeats them.
  Protocol::ParameterMap persistent{{"ProtocolVersion", "2"}};
  for (;;) {
    hooks.doPreProcessing(commandLine);
    Protocol::ParameterMap parameters = hooks.getParameters();
    // Insert keeps existing keys, so a hook parameter with the same name wins over a stored
    // answer.
    parameters.insert(persistent.begin(), persistent.end());  // never replaces a hook entry

    ExecResult result = executor.execute(parameters);
    switch (result.kind) {
      case ExecResult::Result: {
        FinalResult final;
        final.code = result.code;
        final.text = result.text;
        final.properties = result.properties;
        // Post-processing runs only on a final result; an exception or a thrown prompt skips it.
        hooks.doPostProcessing();
        return final;
      }
      case ExecResult::Confirmation:
        // The typed answer and the server's context are stored together, so the next request
        // carries both.
        persistent["ConfirmInput"] = askConfirmation(console, result.prompt, result.answers);
        persistent["ConfirmContext"] = result.context;
        break;
      case ExecResult::SecurePassword:
        // The key is the secret prefix followed by the parameter name the server asked for.
        persistent[Protocol::kSecretParameterPrefix + result.parameterName] =
            askSecurePassword(console, result.message, result.confirm);
        break;
      default:
        CLI_THROW(Utils::ErrorCode::kConnectFailed, "Unknown resonse: " << static_cast<int>(result.kind));
    }
  }
}

}  // namespace Client
}  // namespace RIDAVIZ
