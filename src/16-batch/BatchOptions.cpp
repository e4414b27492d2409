/*
 * Turns the batch program's arguments into BatchOptions and writes its help text. The batch's own
 * options are compared exactly. Every other argument is lowercased and matched against
 * CommandLine's table and its two transfer switches, and it is kept with its value only when it
 * names exactly one row marked for batches. An argument matching nothing is the file of commands
 * unless it starts with '-'. On a mistake, nearestBatchOption looks through the own names and the
 * batch rows' short and long names for a suggestion: first by dashes and case, then by prefix,
 * then by edit distance.
 */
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

// The text of --help around the list of the client options that apply to a batch.
const char kUsageHead[] =
    "Usage: ridaviz-batch [OPTIONS] [FILE]\n"
    "\n"
    "Runs the management commands of FILE (standard input when FILE is absent or \"-\"), one a line,\n"
    "over one connection. A line is what follows the options of one ridaviz run: the object path\n"
    "(or help) and its qualifiers, quoted as in a POSIX shell; an unquoted # that begins a word\n"
    "begins a comment. Questions are asked on the terminal; standard output carries results only.\n"
    "\n";
// batchUsage places the wrapped list of client options between kUsageHead and this text, whose
// first words end that sentence.
const char kUsageTail[] =
    "which apply to every command, and:\n"
    "  --json            one JSON object per command on its own line\n"
    "  --keep-going      run every line; the exit status is 1 when any command failed\n"
    "  --password-fd N   read the password from descriptor N (its first line), then close N\n"
    "  --pin-sha256 FINGERPRINT\n"
    "                    the server's certificate must have this SHA-256 (hex pairs, ':' optional;\n"
    "                    repeatable); store and -sslPolicy are not asked\n"
    "  --check           send nothing: check every line and print one JSON object per line with\n"
    "                    its verdict (run, skip or refused and why); no password is read\n"
    "  --help            this text\n"
    "  --version         the version\n";

// The batch's own options, matched exactly.
const char* const kOwnOptions[] = {"--json",        "--keep-going", "--help", "--version",
                                   "--password-fd", "--pin-sha256", "--check"};

// Each assignment yields true, so a match both sets its flag and ends the search, and repeating an
// option is harmless. The own options that take a value are matched in parseBatchOptions instead.
bool matchesOwnOption(const std::string& argument, BatchOptions& options) {
  if (argument == "--json") return options.json = true;
  if (argument == "--keep-going") return options.keepGoing = true;
  if (argument == "--help") return options.help = true;
  if (argument == "--version") return options.version = true;
  if (argument == "--check") return options.check = true;
  return false;
}

// Every option refusal carries the syntax error code, with the reason as the text the user sees.
[[noreturn]] void refuse(const std::string& reason) {
  CLI_TRACE_ERROR("Batch option refused: " << reason);
  throw Utils::CLIException("", Utils::ErrorCode::kSyntaxError).setReason(reason);
}

// Adds the suggestion only when nearestBatchOption finds one.
std::string withSuggestion(const std::string& text, const std::string& argument) {
  std::string near = nearestBatchOption(argument);
  return near.empty() ? text : text + " (did you mean " + near + "?)";
}

// Strips all leading dashes and lowercases, so "--Json" and "-json" both give "json"; an argument
// of dashes only gives an empty name.
std::string bareName(const std::string& argument) {
  std::size_t first = argument.find_first_not_of('-');
  return first == std::string::npos ? std::string() : lowerAscii(argument.substr(first));
}

// Letters to change, add or remove (and neighbours to swap) to turn `a` into `b`, up to 3.
std::size_t editDistance(const std::string& a, const std::string& b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  // The distance is at least the difference in length, so a gap above 2 returns 3 without building
  // the table; the caller accepts nothing above 2.
  if ((n > m ? n - m : m - n) > 2) return 3;
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      d[i][j] =
          std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Swapping two neighbours costs 1, so "jsno" to "json" gives 1, not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

// The names of the batch's options and of the client options that apply to a batch, as typed.
std::vector<std::string> batchOptionNames() {
  // Own options come first and table rows follow in table order, which decides ties in
  // nearestBatchOption.
  std::vector<std::string> names(std::begin(kOwnOptions), std::end(kOwnOptions));
  const CommandLine table;
  for (const CommandLine::Row& row : CommandLine::table()) {
    if (!row.batch) continue;
    // Both name texts are joined with the same " | " separator, so one split covers them; empty
    // pieces are skipped.
    std::string text =
        table.getOption(row.id).shortNamesText() + " | " + table.getOption(row.id).longNamesText();
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(" | ", start);
      if (end == std::string::npos) end = text.size();
      if (end > start) names.push_back(text.substr(start, end - start));
      // Skips the three separator characters; after the last piece, start passes the end and the
      // loop stops.
      start = end + 3;
    }
  }
  return names;
}

}  // namespace

std::string batchUsage() {
  const CommandLine table;
  std::vector<std::string> names;
  for (const CommandLine::Row& row : CommandLine::table())
    if (row.batch) names.push_back(table.getOption(row.id).shortNamesText());
  // The client options that apply, by their short names in table order, filling lines as wide as
  // the rest of the text.
  const std::size_t kWidth = 96;
  std::string text = kUsageHead;
  std::string line = "OPTIONS are the connection and output options of ridaviz (";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string word = names[i] + (i + 1 == names.size() ? ")," : ",");
    if (i == 0) {
      line += word;
    } else if (line.size() + 1 + word.size() > kWidth) {
      text += line + "\n";
      line = word;
    } else {
      line += " " + word;
    }
  }
  return text + line + "\n" + kUsageTail;
}

// Returns an empty string when no name is close enough, including for an argument of dashes only.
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
  // Names of 5 or more letters accept a distance up to 2, shorter ones up to 1, and the strict <
  // keeps the earlier name on a tie. Example: at this step "--keepgoing" is 1 from "keep-going"
  // and suggests "--keep-going" unless an earlier name is as close.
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

// Starts at 1 to pass over the program name. A refusal throws at the first bad argument, with
// sensitiveArguments already holding the indexes of the values read so far.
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
      // At most 9 digits keeps std::stoi within int, since 999999999 is below 2147483647.
      if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
        refuse("--password-fd " + value + ": not a descriptor number");
      options.passwordFd = std::stoi(value);
      continue;
    }

    // hits counts the transfer switches and every matching row. matched keeps the row of a single
    // row hit, so a match on a switch alone leaves it null.
    const std::string lower = lowerAscii(argument);
    int hits = table.getUploadSwitch().matchesName(lower) ? 1 : 0;
    if (table.getDownloadSwitch().matchesName(lower)) ++hits;
    const CommandLine::Row* matched = nullptr;
    for (const CommandLine::Row& row : CommandLine::table()) {
      if (!table.getOption(row.id).matches(lower)) continue;
      if (++hits == 1) matched = &row;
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
    // The option is known but not marked for batches; the suggestion may name a close option that
    // is.
    if (!matched->batch)
      refuse(withSuggestion("option " + argument + " does not apply to a batch", argument));
    if (matched->id == CommandLine::Password || matched->id == CommandLine::SecurePassword) password = true;
    options.clientArguments.push_back(argument);
    // The value is always the next argument, even when it starts with '-'.
    if (matched->takesValue) {
      if (i + 1 == args.size()) refuse("option " + argument + " needs a value");
      ++i;
      // The index is recorded before the value is copied, so a later refusal still lets the caller
      // wipe it.
      if (matched->sensitive) options.sensitiveArguments.push_back(i);
      options.clientArguments.push_back(args[i]);
    }
  }
  // This is checked after the loop, so the order of -p and --password-fd makes no difference.
  if (password && options.passwordFd >= 0) refuse("--password-fd cannot be used with -p or -securePassword");
}

}  // namespace Client
}  // namespace RIDAVIZ
