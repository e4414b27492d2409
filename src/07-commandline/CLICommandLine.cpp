/*
 * Builds and checks the model of one invocation. table() lists every option once and the
 * constructor makes an Option for each row, keyed by id. parse() walks the arguments after the
 * program name, consuming each one that names a file switch or an option, with its value, until
 * one names nothing. That argument starts the management command, and every later argument joins
 * the command text. doCheck() then applies implied settings, allows at most one activity, runs the
 * caller's security-level step and validates the SSL policy and GMT offset.
 */
#include "CLICommandLine.h"

#include <cctype>
#include <cstdlib>

#include "CLIConsoleUtils.h"
#include "CLIException.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

using Utils::CLIException;

namespace {

bool holdsBlank(const std::string& text) { return text.find_first_of(" \t\r\n") != std::string::npos; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A -gmtoff value other than "auto": [+|-]H[:MM], where the hours are 0 to 13 with at most one
// leading zero before a single digit, and the minutes 00, 30 or 45.
bool isGmtOffset(const std::string& value) {
  // An optional sign is skipped: "+5:30" gives hours "5" and minutes "30" and passes, "+09:15"
  // fails on its minutes, "14" fails on its hours, and an empty or sign-only value leaves the
  // hours empty and fails.
  std::string::size_type start = !value.empty() && (value[0] == '+' || value[0] == '-') ? 1 : 0;
  std::string::size_type colon = value.find(':', start);
  std::string hours = value.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
  bool hoursValid = (hours.size() == 1 && isDigit(hours[0])) ||
                    (hours.size() == 2 && ((hours[0] == '0' && isDigit(hours[1])) ||
                                           (hours[0] == '1' && hours[1] >= '0' && hours[1] <= '3')));
  if (!hoursValid) return false;
  if (colon == std::string::npos) return true;
  std::string minutes = value.substr(colon + 1);
  return minutes == "00" || minutes == "30" || minutes == "45";
}

// NO_COLOR with any non-empty value switches colours off, as --nocolor does.
bool noColorRequestedByEnvironment() {
  // An empty NO_COLOR counts as unset.
  const char* value = std::getenv("NO_COLOR");
  return value != nullptr && *value != '\0';
}

}  // namespace

const std::vector<CommandLine::Row>& CommandLine::table() {
  // Built on the first call and shared by every later one.
  static const std::vector<Row> rows = [] {
    std::vector<Row> list;
    auto add = [&list](OptionId id, const char* defaultValue, const char* shortName, const char* longName,
                       bool takesValue, bool batch, const char* hookParameter = nullptr,
                       bool sensitive = false) {
      list.push_back(Row{id, defaultValue, shortName, longName, takesValue, sensitive, batch, hookParameter});
    };
    const bool kValue = true, kSwitch = false;  // takes a value or not
    const bool kBatch = true, kAlone = false;   // applies to a batch's commands or not
    const bool kSensitive = true;
    add(Destination, "127.0.0.1", "-d", "-destination", kValue, kBatch);
    // doCheck changes this default to 80 when -http comes without -port.
    add(Port, "443", "-port", "-port", kValue, kBatch);
    add(User, "", "-u", "-user", kValue, kBatch);
    // The only sensitive row: parse records where its value lies and _traceModel leaves it out.
    add(Password, "", "-p", "-password", kValue, kBatch, nullptr, kSensitive);
    add(SecurePassword, "", "-securePassword", "-securePassword", kSwitch, kBatch);
    add(Http, "", "-http", "-http", kSwitch, kBatch);
    add(SslPolicy, "interactive", "-sslPolicy", "-sslPolicy", kValue, kBatch);
    add(Timeout, "", "-t", "-timeout", kValue, kBatch);
    add(Syntax, "Keld", "-s", "-syntax", kValue, kBatch);
    add(GmtOffset, "", "-gmtoff", "-gmtoff", kValue, kBatch);
    add(NoHeader, "", "-noHeader", "-noHeader", kSwitch, kBatch);
    add(Silent, "", "-silent", "-silent", kSwitch, kBatch, "Silent");
    add(CmdTime, "", "-cmdTime", "-cmdTime", kSwitch, kBatch, "CmdTime");
    add(NoColor, "", "--nocolor", "--nocolor", kSwitch, kBatch);
    add(EnableStdErr, "", "-enableStdErr", "-enableStdErr", kSwitch, kBatch);
    // The help option has names of its own (Option()).
    add(Usage, "", nullptr, nullptr, kValue, kAlone);
    add(Login, "", "-saveUser", "-saveUser", kSwitch, kAlone);
    add(Logout, "", "-removeUser", "-removeUser", kSwitch, kAlone);
    add(CleanupSecurity, "", "-removeAllUsers", "-removeAllUsers", kSwitch, kAlone);
    add(Default, "", "-default", "-default", kSwitch, kAlone);
    add(CertificateList, "", "-certList", "-certList", kSwitch, kAlone);
    add(CertificateDelete, "", "-certDel", "-certDel", kValue, kAlone);
    add(CertificateClearStorage, "", "-certClear", "-certClear", kSwitch, kAlone);
    add(CertificateImport, "", "-certImport", "-certImport", kValue, kAlone);
    add(Version, "", "-v", "-version", kSwitch, kAlone);
    add(SecurityLevel, "", "--securityLevel", "--securityLevel", kValue, kAlone);
    add(GetSecurityLevel, "", "--getSecurityLevel", "--getSecurityLevel", kSwitch, kAlone);
    return list;
  }();
  return rows;
}

CommandLine::CommandLine() {
  CLI_TRACE_SCOPE();
  // The map iterates in ascending id, so parse visits the options in id order, not in table order.
  for (const Row& row : table()) {
    _optionSet.emplace(row.id, row.id == Usage ? Option()
                                               : Option(row.defaultValue, row.shortName, row.longName,
                                                        row.takesValue, row.sensitive));
  }
}

bool CommandLine::isValidCommandStart(const std::string& text) {
  if (text.empty()) {
    CLI_TRACE_WARN("value is empty");
    return false;
  }
  // The cast keeps non-ASCII bytes from turning negative; such bytes are no ASCII letter and are
  // refused. For example "show" and "/x" pass, while "-x" fails.
  unsigned char first = static_cast<unsigned char>(text[0]);
  bool asciiLetter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  if (!asciiLetter && first != '/') {
    CLI_TRACE_WARN("value has invalid first symbol");
    return false;
  }
  if (text.find_first_of(" \t\r\n\"'") != std::string::npos) {
    CLI_TRACE_WARN("value has forbidden symbols");
    return false;
  }
  return true;
}

void CommandLine::_appendToCommand(const std::string& argument, std::size_t position) {
  // The text escapes nothing: a double quote at the start of an argument, or inside one that is
  // itself quoted, would end or begin quoting on the server's side and change the command.
  const bool quoted = argument.empty() || holdsBlank(argument);
  // For example the argument a b is appended in quotes, x"y is appended as it stands and an empty
  // one as two quotes, while "x and a "b throw.
  if ((!argument.empty() && argument[0] == '"') || (quoted && argument.find('"') != std::string::npos)) {
    CLI_TRACE_ERROR("Argument " << position << " of the command cannot be sent faithfully: [" << argument
                                << "]");
    throw CLIException("", Utils::ErrorCode::kSyntaxError)
        .setReason("argument " + std::to_string(position) +
                   " of the command cannot be sent: it begins with a double quote, or holds one and must "
                   "itself be quoted");
  }
  if (!quoted) {
    _command += " " + argument;
  } else {
    _command += " \"" + argument + "\"";
  }
}

void CommandLine::parse(const ArgumentVector& args, const SecurityLevelStep& securityLevelStep) {
  CLI_TRACE_SCOPE();
  const std::size_t count = args.size();
  bool commandStarted = false;
  std::size_t commandStart = 0;
  for (std::size_t i = 1; i < count; ++i) {
    const std::string& argument = args[i];
    // After the start every argument is command text, even one that looks like an option;
    // positions count the start as 1, so a start at index 3 makes index 4 position 2.
    if (commandStarted) {
      _appendToCommand(argument, i - commandStart + 1);
      continue;
    }

    // Names are compared lowercased, and hits counts every switch and option that matches, so an
    // ambiguous prefix is caught below.
    const std::string lower = lowerAscii(argument);
    int hits = 0;
    bool upload = false;
    bool download = false;
    if (_uploadSwitch.matchesName(lower)) {
      ++hits;
      upload = true;
    }
    if (_downloadSwitch.matchesName(lower)) {
      ++hits;
      download = true;
    }
    for (auto& entry : _optionSet) {
      Option& option = entry.second;
      if (!option.matches(lower)) continue;
      option.markSpecified();
      // Only the first hit takes the next argument as its value, whatever it looks like, so "-p
      // -d" makes "-d" the password; a value option given last keeps its default.
      if (++hits == 1 && option.takesValue() && i + 1 < count) {
        ++i;
        option.setValue(args[i]);
        if (option.isSensitive()) _sensitiveArguments.push_back(i);
      }
    }

    if (hits == 0) {
      if (!isValidCommandStart(argument)) {
        CLI_THROW(Utils::ErrorCode::kSyntaxError,
                  "\"" << argument << "\" doesn't look like a valid command start");
      }
      _command = argument;
      commandStarted = true;
      commandStart = i;
      continue;
    }
    // For example "-de" is a prefix of both "-destination" and "-default", so it throws here.
    if (hits > 1) {
      CLI_THROW(Utils::ErrorCode::kSyntaxError, "'" << lower << "' matches more than one option name");
    }
    // The switch re-reads its name at index i and consumes every remaining argument, throwing on
    // leftovers.
    if (upload || download) {
      FileServeOption& fileSwitch = upload ? static_cast<FileServeOption&>(_uploadSwitch)
                                           : static_cast<FileServeOption&>(_downloadSwitch);
      fileSwitch.parseParameter(args, count, i);
      // parseParameter leaves the index at the end; the loop's increment keeps it there.
    }
  }
  // With no arguments nothing counts as an activity, so doCheck selects help.
  doCheck(securityLevelStep);
  _traceModel();
}

void CommandLine::_traceModel() const {
  for (const auto& entry : _optionSet) {
    if (entry.second.isSensitive()) continue;  // the password never reaches the trace
    CLI_TRACE_DEBUG("Option " << entry.first << ": " << (entry.second.isSpecified() ? 1 : 0) << ", ["
                              << entry.second.getValue() << "]");
  }
  CLI_TRACE_DEBUG("Upload Switch: " << _uploadSwitch);
  CLI_TRACE_DEBUG("Download Switch: " << _downloadSwitch);
  CLI_TRACE_DEBUG("Command: [" << _command << "]");
}

// Connection and output options are no activities; each file switch and a command text count one
// each. For example "-v show" counts two and fails in doCheck.
int CommandLine::_countActivities() const {
  static const OptionId kActivities[] = {CertificateList,
                                         CertificateDelete,
                                         CertificateClearStorage,
                                         CertificateImport,
                                         Version,
                                         Usage,
                                         Login,
                                         Logout,
                                         CleanupSecurity,
                                         Default,
                                         SecurityLevel,
                                         GetSecurityLevel};
  int activities = 0;
  for (OptionId id : kActivities) {
    if (isSpecified(id)) ++activities;
  }
  if (_uploadSwitch.isSpecified()) ++activities;
  if (_downloadSwitch.isSpecified()) ++activities;
  if (!_command.empty()) ++activities;
  return activities;
}

void CommandLine::doCheck(const SecurityLevelStep& securityLevelStep) {
  CLI_TRACE_SCOPE();
  // Colouring is set before any check below can throw.
  Platform::enableColoring(!isSpecified(NoColor) && !noColorRequestedByEnvironment());

  // The implied port 80 is marked specified, as if it had been given.
  if (isSpecified(Http) && !isSpecified(Port)) {
    getOption(Port).setValue("80");
    getOption(Port).markSpecified();
  }
  // An explicit -sslPolicy is kept; otherwise -silent replaces the interactive default with
  // reject.
  if (isSpecified(Silent)) {
    getOption(NoHeader).setValue("");
    getOption(NoHeader).markSpecified();
    if (!isSpecified(SslPolicy)) {
      CLI_TRACE_DEBUG("Changind default sslpolicy to reject");
      getOption(SslPolicy).setValue("reject");
      getOption(SslPolicy).markSpecified();
    }
  }

  int activities = _countActivities();
  if (activities > 1) {
    CLI_THROW(Utils::ErrorCode::kSyntaxError, "Only one active command is allowed");
  }
  // No activity selects help with an empty topic.
  if (activities == 0) {
    getOption(Usage).setValue("");
    getOption(Usage).markSpecified();
  }

  securityLevelStep(*this);

  // The policy is checked only once it was given or implied by -silent.
  if (isSpecified(SslPolicy)) {
    const std::string& policy = getValue(SslPolicy);
    if (policy != "interactive" && policy != "accept" && policy != "reject" && policy != "store") {
      CLI_THROW(Utils::ErrorCode::kSyntaxError,
                "Unknown vaule for " << getOption(SslPolicy).longNamesText() << ": " << policy);
    }
  }

  // "auto" passes as it stands; anything else must pass isGmtOffset.
  if (isSpecified(GmtOffset) && getValue(GmtOffset) != "auto") {
    if (!isGmtOffset(getValue(GmtOffset))) {
      CLI_THROW(Utils::ErrorCode::kSyntaxError, "Invalid value for " << getOption(GmtOffset).longNamesText());
    }
  }
}

void CommandLine::showUsage(const UsagePrinter& printer) const {
  CLI_TRACE_SCOPE();
  // The topic is the help option's value, which is empty when help was implied or given as the
  // last argument.
  printer(*this, getValue(Usage));
}

}  // namespace Client
}  // namespace RIDAVIZ
