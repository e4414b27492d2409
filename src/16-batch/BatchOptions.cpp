#include "BatchOptions.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "CLICommandLine.h"
#include "CLICryptoApi.h"
#include "CLIException.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

namespace {

// The options that describe the connection and the output: they apply to every command.
const CommandLine::OptionId kBatchClientOptions[] = {
    CommandLine::Destination,    CommandLine::Port,      CommandLine::User,         CommandLine::Password,
    CommandLine::SecurePassword, CommandLine::Http,      CommandLine::SslPolicy,    CommandLine::Timeout,
    CommandLine::Syntax,         CommandLine::GmtOffset, CommandLine::NoHeader,     CommandLine::Silent,
    CommandLine::CmdTime,        CommandLine::NoColor,   CommandLine::EnableStdErr,
};

// Every key of the option table.
const CommandLine::OptionId kAllOptions[] = {
    CommandLine::Syntax,
    CommandLine::Destination,
    CommandLine::Usage,
    CommandLine::User,
    CommandLine::Password,
    CommandLine::Port,
    CommandLine::Timeout,
    CommandLine::Login,
    CommandLine::Logout,
    CommandLine::CleanupSecurity,
    CommandLine::Default,
    CommandLine::Http,
    CommandLine::NoHeader,
    CommandLine::SslPolicy,
    CommandLine::CertificateList,
    CommandLine::CertificateDelete,
    CommandLine::CertificateClearStorage,
    CommandLine::CertificateImport,
    CommandLine::Version,
    CommandLine::GmtOffset,
    CommandLine::Silent,
    CommandLine::CmdTime,
    CommandLine::NoColor,
    CommandLine::SecurityLevel,
    CommandLine::GetSecurityLevel,
    CommandLine::SecurePassword,
    CommandLine::EnableStdErr,
};

bool isBatchClientOption(CommandLine::OptionId id) {
  return std::find(std::begin(kBatchClientOptions), std::end(kBatchClientOptions), id) !=
         std::end(kBatchClientOptions);
}

bool matchesOwnOption(const std::string& argument, BatchOptions& options) {
  if (argument == "--json") return options.json = true;
  if (argument == "--keep-going") return options.keepGoing = true;
  if (argument == "--help") return options.help = true;
  if (argument == "--version") return options.version = true;
  return false;
}

}  // namespace

void parseBatchOptions(const ArgumentVector& args, BatchOptions& options) {
  CLI_TRACE_SCOPE();
  const CommandLine table;
  bool fileGiven = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& argument = args[i];
    if (matchesOwnOption(argument, options)) continue;
    if (argument == "--pin-sha256") {
      std::optional<std::string> fingerprint;
      if (i + 1 < args.size()) fingerprint = Crypto::parseSha256Fingerprint(args[++i]);
      if (!fingerprint) {
        CLI_TRACE_ERROR("--pin-sha256 without a fingerprint");
        throw Utils::CLIException("", Utils::ErrorCode::kSyntaxError)
            .setReason(
                "--pin-sha256 takes the SHA-256 of the server's certificate: 32 hexadecimal pairs, with or "
                "without ':'");
      }
      options.pinnedFingerprints.push_back(*fingerprint);
      continue;
    }

    const std::string lower = lowerAscii(argument);
    int hits = table.getUploadSwitch().matchesName(lower) ? 1 : 0;
    if (table.getDownloadSwitch().matchesName(lower)) ++hits;
    const Option* matched = nullptr;
    CommandLine::OptionId matchedId = CommandLine::Syntax;
    for (CommandLine::OptionId id : kAllOptions) {
      if (!table.getOption(id).matches(lower)) continue;
      if (++hits == 1) {
        matched = &table.getOption(id);
        matchedId = id;
      }
    }
    if (hits > 1)
      CLI_THROW(Utils::ErrorCode::kSyntaxError, "'" << lower << "' matches more than one option name");
    if (hits == 1 && !matched)
      CLI_THROW(Utils::ErrorCode::kSyntaxError, "A transfer switch is no batch option");
    if (hits == 0) {
      // A name that looks like an option is never taken for a file.
      if (argument.size() > 1 && argument[0] == '-') {
        CLI_THROW(Utils::ErrorCode::kSyntaxError, "\"" << argument << "\" is no option");
      }
      if (fileGiven) CLI_THROW(Utils::ErrorCode::kSyntaxError, "Only one file of commands is allowed");
      options.file = argument;
      fileGiven = true;
      continue;
    }
    if (!isBatchClientOption(matchedId)) {
      CLI_THROW(Utils::ErrorCode::kSyntaxError, "\"" << argument << "\" is no batch option");
    }
    options.clientArguments.push_back(argument);
    if (matched->takesValue() && i + 1 < args.size()) {
      ++i;
      if (matched->isSensitive()) options.sensitiveArguments.push_back(i);
      options.clientArguments.push_back(args[i]);
    }
  }
}

}  // namespace Client
}  // namespace RIDAVIZ
