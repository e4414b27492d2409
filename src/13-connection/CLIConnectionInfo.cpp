/*
 * Works out the target, credentials and connection settings for one run from the command line, the
 * console and the saved security file. collectConnectionInfo first reads the options into info,
 * prompting for a hidden password when asked. It then runs the settings steps on the security
 * file: store the default target, change saved credentials, or fill in whatever the options left
 * out. When a settings command is given, these steps run inside one atomically call on the file;
 * otherwise they only read it. The return value tells the caller whether the file was changed, and
 * resultText collects the sentences to report.
 */
#include "CLIConnectionInfo.h"

#include <boost/lexical_cast.hpp>

#include "CLICommandLine.h"
#include "CLIConsole.h"
#include "CLISecurityFile.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

namespace {

// The largest int32_t value. A positive number above it can't pass lexical_cast<int32_t>, so after
// the cast only negative input can exceed it.
constexpr uint32_t kMaxTimeout = 2147483647;

// Text that lexical_cast can't read as a uint32_t, such as "" or "80a", ends in a syntax error
// quoting that text.
uint32_t parsePort(const std::string& text) {
  try {
    return boost::lexical_cast<uint32_t>(text);
  } catch (const boost::bad_lexical_cast&) {
    CLI_THROW(Utils::ErrorCode::kSyntaxError, "Failed to convert \"" << text << "\" to unsigned int");
  }
}

// Without the option the policy is interactive. Values are compared exactly, so "Accept" counts as
// an unknown policy.
int32_t parseSslPolicy(const CommandLine& commandLine) {
  if (!commandLine.isSpecified(CommandLine::SslPolicy)) return CP_INTERACTIVE;
  const std::string& value = commandLine.getValue(CommandLine::SslPolicy);
  if (value == "interactive") return CP_INTERACTIVE;
  if (value == "accept") return CP_ACCEPT;
  if (value == "reject") return CP_REJECT;
  if (value == "store") return CP_STORE;
  CLI_THROW(Utils::ErrorCode::kSyntaxError, "Unknown certificate policy: " << value);
}

// 1 to 2147483647 seconds; 0 when no time-out is given.
uint32_t parseTimeout(const CommandLine& commandLine) {
  // 0 stands for no time-out; exchangeLimits then sets a low-speed rule instead of time limits.
  if (!commandLine.isSpecified(CommandLine::Timeout)) return 0;
  const std::string& text = commandLine.getValue(CommandLine::Timeout);
  uint32_t timeout;
  try {
    // A negative number becomes a value above the range.
    timeout = static_cast<uint32_t>(boost::lexical_cast<int32_t>(text));
  } catch (const boost::bad_lexical_cast&) {
    CLI_THROW(Utils::ErrorCode::kSyntaxError, "Failed to convert \"" << text << "\" to long");
  }
  // Example: "-5" reads as -5 and casts to 4294967291, which is above kMaxTimeout, so it is
  // refused just like "0".
  if (timeout == 0 || timeout > kMaxTimeout) {
    CLI_THROW(Utils::ErrorCode::kSyntaxError, "Connection timeout out of range (0; LONG_MAX]: " << timeout);
  }
  return timeout;
}

// Joins result sentences with one space; the first sentence gets no leading space.
void appendSentence(std::string& text, const std::string& sentence) {
  if (!text.empty()) text += " ";
  text += sentence;
}

// Gives text of the form "host:port", used in every result sentence.
std::string targetText(const ConnectionInfo& info) { return info.address + ":" + std::to_string(info.port); }

// The target and credentials the options name, the password asked for at the console with
// -securePassword.
void readTargetOptions(const CommandLine& commandLine, ConnectionInfo& info, Console& console) {
  // Address and port are always taken from the options here; when -d is absent, applyDefaultTarget
  // later replaces them, and secured too, with the saved default.
  info.address = commandLine.getValue(CommandLine::Destination);
  info.port = parsePort(commandLine.getValue(CommandLine::Port));
  // The two password sources exclude each other, and the error names both options by their short
  // names.
  if (commandLine.isSpecified(CommandLine::Password) &&
      commandLine.isSpecified(CommandLine::SecurePassword)) {
    CLI_THROW(Utils::ErrorCode::kSyntaxError,
              commandLine.getOption(CommandLine::Password).shortNamesText()
                  << " cannot be used with "
                  << commandLine.getOption(CommandLine::SecurePassword).shortNamesText());
  }
  // secured starts as "not -http"; collectConnectionInfo forces it false again after a saved
  // default may have turned it on.
  info.secured = !commandLine.isSpecified(CommandLine::Http);
  info.user = commandLine.getValue(CommandLine::User);
  if (commandLine.isSpecified(CommandLine::Password)) {
    info.password = commandLine.getValue(CommandLine::Password);
  } else if (commandLine.isSpecified(CommandLine::SecurePassword)) {
    console.write("Password: ");
    // Cleared first, so input that ends early leaves no earlier value in the password.
    info.password.clear();
    bool typed = console.readHiddenLine(info.password);
    console.write("\n");
    // Nobody is left to answer: no request goes out with a password nobody typed.
    if (!typed) CLI_THROW(Utils::ErrorCode::kOperationNotCompleted, "Input ended before the password");
  }
  // Runs on every path, including when neither password option is given and info.password keeps
  // whatever it held on entry.
  KeldDebug::KeldTracer::getInstance()->registerSecret(info.password);
}

// -default saves the target as the default one (true: the settings changed); without it and
// without -d the saved default target is used.
bool applyDefaultTarget(const CommandLine& commandLine, SecurityFile& securityFile, ConnectionInfo& info,
                        std::string& resultText) {
  // Runs inside the caller's atomically call: the target from the options is stored, and reading
  // the default is skipped for this run.
  if (commandLine.isSpecified(CommandLine::Default)) {
    CLI_TRACE_DEBUG("Saving target as default: [" << info.address << "], [" << info.port << "], ["
                                                  << info.secured << "]");
    securityFile.setDefault(info.address, info.port, info.secured);
    appendSentence(resultText, "Storage system " + targetText(info) + " is set as the default.");
    return true;
  }
  // Only a run without -d takes the saved target, and address, port and secured are all replaced.
  if (!commandLine.isSpecified(CommandLine::Destination)) {
    securityFile.getDefault(info.address, info.port, info.secured);
    CLI_TRACE_DEBUG("Resulting target: [" << info.address << "], [" << info.port << "], [" << info.secured
                                          << "]");
  }
  return false;
}

// Runs -removeUser, -saveUser or -removeAllUsers on the target's saved credentials; false when
// none is given.
bool applyCredentialsCommand(const CommandLine& commandLine, SecurityFile& securityFile,
                             const ConnectionInfo& info, std::string& resultText) {
  // The three commands are tried in this order, and only the first one given runs; with both
  // Logout and Login, only the removal happens.
  if (commandLine.isSpecified(CommandLine::Logout)) {
    CLI_TRACE_DEBUG("Removing security file entry: [" << info.address << "], [" << info.port << "]");
    securityFile.removeSecurity(info.address, info.port);
    appendSentence(resultText, "User name and password credentials for the storage system " +
                                   targetText(info) + " are removed.");
    return true;
  }
  if (commandLine.isSpecified(CommandLine::Login)) {
    CLI_TRACE_DEBUG("Adding security file entry: [" << info.address << "], [" << info.port << "], ["
                                                    << info.secured << "]");
    securityFile.addSecurity(info.address, info.port, info.secured, info.user, info.password);
    appendSentence(resultText, "User name and password credentials for the storage system " +
                                   targetText(info) +
                                   " are saved. Any existing user name and password credentials for this "
                                   "storage system are overwritten.");
    return true;
  }
  if (commandLine.isSpecified(CommandLine::CleanupSecurity)) {
    CLI_TRACE_DEBUG("Removing all security enries");
    securityFile.cleanupSecurity();
    // Assigns rather than appends, so a sentence from -default earlier in the same run is
    // replaced.
    resultText = "User name and password credentials for all storage systems are removed.";
    return true;
  }
  return false;
}

// The saved user of the target where no user is given, and its saved password where no password
// is given and the user is the saved one.
void useSavedCredentials(const CommandLine& commandLine, SecurityFile& securityFile, ConnectionInfo& info) {
  CLI_TRACE_DEBUG("Target [" << info.address << "], [" << info.port << "], [" << info.secured << "]");
  std::string savedUser;
  std::string savedPassword;
  securityFile.getSecurity(info.address, info.port, savedUser, savedPassword, info.secured);
  // Example: with no -u and a saved user "ops", the user becomes "ops" and, with no password
  // option, gets the saved password too. With -u dev and the same saved entry, the password is
  // left untouched.
  if (!commandLine.isSpecified(CommandLine::User)) info.user = savedUser;
  if (!commandLine.isSpecified(CommandLine::Password) &&
      !commandLine.isSpecified(CommandLine::SecurePassword) && info.user == savedUser) {
    info.password = savedPassword;
    KeldDebug::KeldTracer::getInstance()->registerSecret(info.password);
  }
}

}  // namespace

// Returns whether the security file changed. Throws on bad options, and when the console ends
// before a requested password.
bool collectConnectionInfo(const CommandLine& commandLine, ConnectionInfo& info, std::string& resultText,
                           Console& console) {
  CLI_TRACE_SCOPE();
  // A run with no transfer, no command and no settings option needs no target: info stays as it is
  // and the console is never read.
  if (!commandLine.getUploadSwitch().isSpecified() && !commandLine.getDownloadSwitch().isSpecified() &&
      commandLine.getCommand().empty() && !commandLine.isSpecified(CommandLine::Login) &&
      !commandLine.isSpecified(CommandLine::Logout) && !commandLine.isSpecified(CommandLine::Default) &&
      !commandLine.isSpecified(CommandLine::CleanupSecurity)) {
    CLI_TRACE_DEBUG("No need to collect any info");
    return false;
  }

  // Options are read before the security file is opened, so option errors and the password prompt
  // come first. The settings steps below rely on the target and user set here.
  readTargetOptions(commandLine, info, console);
  SecurityFile securityFile;
  info.sslPolicy = parseSslPolicy(commandLine);
  info.timeout = parseTimeout(commandLine);

  // The settings commands read and change the store in one commit; other runs only read.
  bool changed = false;
  // Saved credentials fill in only when neither a default nor a credentials command ran; for
  // example, a -default run stores the target and skips the lookup.
  auto settingsSteps = [&] {
    changed = applyDefaultTarget(commandLine, securityFile, info, resultText);
    if (applyCredentialsCommand(commandLine, securityFile, info, resultText)) {
      changed = true;
    } else if (!changed) {
      useSavedCredentials(commandLine, securityFile, info);
    }
  };
  // Only the four settings options write the file, so only they pay for the atomic run; every
  // other run just reads.
  if (commandLine.isSpecified(CommandLine::Default) || commandLine.isSpecified(CommandLine::Logout) ||
      commandLine.isSpecified(CommandLine::Login) || commandLine.isSpecified(CommandLine::CleanupSecurity)) {
    securityFile.atomically(settingsSteps);
  } else {
    settingsSteps();
  }

  // Applied last because a saved default read above may have set secured back to true.
  if (commandLine.isSpecified(CommandLine::Http)) info.secured = false;
  CLI_TRACE_DEBUG("Target [" << info.address << "], [" << info.port << "], [" << info.secured
                             << "], Security file changed[ " << (changed ? "true" : "false") << " ]");
  return changed;
}

}  // namespace Client
}  // namespace RIDAVIZ
