#include "BatchOptions.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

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

// The batch's own options, matched exactly.
const char* const kOwnOptions[] = {"--json",        "--keep-going", "--help", "--version",
                                   "--password-fd", "--pin-sha256", "--check"};

bool matchesOwnOption(const std::string& argument, BatchOptions& options) {
  if (argument == "--json") return options.json = true;
  if (argument == "--keep-going") return options.keepGoing = true;
  if (argument == "--help") return options.help = true;
  if (argument == "--version") return options.version = true;
  if (argument == "--check") return options.check = true;
  return false;
}

[[noreturn]] void refuse(const std::string& reason) {
  CLI_TRACE_ERROR("Batch option refused: " << reason);
  throw Utils::CLIException("", Utils::ErrorCode::kSyntaxError).setReason(reason);
}

std::string withSuggestion(const std::string& text, const std::string& argument) {
  std::string near = nearestBatchOption(argument);
  return near.empty() ? text : text + " (did you mean " + near + "?)";
}

std::string bareName(const std::string& argument) {
  std::size_t first = argument.find_first_not_of('-');
  return first == std::string::npos ? std::string() : lowerAscii(argument.substr(first));
}

// Letters to change, add or remove (and neighbours to swap) to turn `a` into `b`, up to 3.
std::size_t editDistance(const std::string& a, const std::string& b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  if ((n > m ? n - m : m - n) > 2) return 3;
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      d[i][j] =
          std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

// The names of the batch's options and of the client options that apply to a batch, as typed.
std::vector<std::string> batchOptionNames() {
  std::vector<std::string> names(std::begin(kOwnOptions), std::end(kOwnOptions));
  const CommandLine table;
  for (CommandLine::OptionId id : kBatchClientOptions) {
    std::string text = table.getOption(id).shortNamesText() + " | " + table.getOption(id).longNamesText();
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(" | ", start);
      if (end == std::string::npos) end = text.size();
      if (end > start) names.push_back(text.substr(start, end - start));
      start = end + 3;
    }
  }
  return names;
}

}  // namespace

std::string nearestBatchOption(const std::string& argument) {
  const std::string bare = bareName(argument);
  if (bare.empty()) return std::string();
  const std::vector<std::string> names = batchOptionNames();
  // The same name written with other dashes or letter case, then a name it begins, then the
  // nearest by letters; the first of the table wins a tie.
  for (const std::string& name : names)
    if (bareName(name) == bare) return name;
  for (const std::string& name : names)
    if (bareName(name).compare(0, bare.size(), bare) == 0 && bare.size() < bareName(name).size()) return name;
  // A name of one or two letters is near too many.
  if (bare.size() < 3) return std::string();
  std::string best;
  std::size_t bestDistance = bare.size() > 4 ? 3 : 2;
  for (const std::string& name : names) {
    std::size_t distance = editDistance(bare, bareName(name));
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  return best;
}

void parseBatchOptions(const ArgumentVector& args, BatchOptions& options) {
  CLI_TRACE_SCOPE();
  const CommandLine table;
  bool fileGiven = false;
  bool password = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& argument = args[i];
    if (matchesOwnOption(argument, options)) continue;
    if (argument == "--pin-sha256") {
      if (i + 1 == args.size()) refuse("option --pin-sha256 needs a value");
      std::optional<std::string> fingerprint = Crypto::parseSha256Fingerprint(args[++i]);
      if (!fingerprint)
        refuse(
            "--pin-sha256 takes the SHA-256 of the server's certificate: 32 hexadecimal pairs, with or "
            "without ':'");
      options.pinnedFingerprints.push_back(*fingerprint);
      continue;
    }
    if (argument == "--password-fd") {
      if (i + 1 == args.size()) refuse("option --password-fd needs a value");
      const std::string& value = args[++i];
      if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
        refuse("--password-fd " + value + ": not a descriptor number");
      options.passwordFd = std::stoi(value);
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
    if (hits > 1) refuse("option " + argument + " matches more than one option name");
    if (hits == 1 && !matched) refuse("option " + argument + " is a transfer: transfers run with ridaviz");
    if (hits == 0) {
      // A name that looks like an option is never taken for a file.
      if (argument.size() > 1 && argument[0] == '-')
        refuse(withSuggestion("unknown option " + argument, argument));
      if (fileGiven) refuse("only one file of commands: " + options.file + " and " + argument);
      options.file = argument;
      fileGiven = true;
      continue;
    }
    if (!isBatchClientOption(matchedId))
      refuse(withSuggestion("option " + argument + " does not apply to a batch", argument));
    if (matchedId == CommandLine::Password || matchedId == CommandLine::SecurePassword) password = true;
    options.clientArguments.push_back(argument);
    if (matched->takesValue()) {
      if (i + 1 == args.size()) refuse("option " + argument + " needs a value");
      ++i;
      if (matched->isSensitive()) options.sensitiveArguments.push_back(i);
      options.clientArguments.push_back(args[i]);
    }
  }
  if (password && options.passwordFd >= 0) refuse("--password-fd cannot be used with -p or -securePassword");
}

}  // namespace Client
}  // namespace RIDAVIZ
