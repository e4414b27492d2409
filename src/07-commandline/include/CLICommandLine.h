#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DownloadSwitch.h"
#include "Option.h"
#include "UploadSwitch.h"

namespace RIDAVIZ {
namespace Client {

// The model of one invocation: the option table, the two file transfer switches and the
// management command text. parse() fills it and checks the combination.
class CommandLine {
 public:
  // Keys of the option table; iteration is in ascending id.
  enum OptionId {
    Syntax = 0,
    Destination = 1,
    Usage = 2,
    User = 3,
    Password = 4,
    Port = 5,
    Timeout = 6,
    Login = 7,
    Logout = 8,
    CleanupSecurity = 9,
    Default = 10,
    Http = 11,
    NoHeader = 12,
    SslPolicy = 13,
    CertificateList = 14,
    CertificateDelete = 15,
    CertificateClearStorage = 16,
    CertificateImport = 17,
    Version = 18,
    GmtOffset = 19,
    Silent = 20,
    CmdTime = 21,
    NoColor = 22,
    SecurityLevel = 23,
    GetSecurityLevel = 24,
    SecurePassword = 25,
    EnableStdErr = 26,
  };

  // One row of the option table. The rows are listed in the order the batch's usage names its
  // options (the connection and output options first); matching follows the ids.
  struct Row {
    OptionId id;
    const char* defaultValue;
    const char* shortName;
    const char* longName;
    bool takesValue;
    // The value (the password) never reaches the trace and is wiped from the argument vector.
    bool sensitive;
    // A connection or output option: allowed in a batch, where it applies to every command.
    bool batch;
    // The request parameter that carries "true" to the storage system when the option is given,
    // or nullptr.
    const char* hookParameter;
  };
  // Every row. The help option (Usage) has names of its own (Option()): its row gives none.
  static const std::vector<Row>& table();

  CommandLine();

  // The hidden security-level options act on the machine-wide security settings, which sit
  // outside the command line: the caller hands in that step, and doCheck runs it once the one
  // activity of the run is known, before the remaining values are checked.
  using SecurityLevelStep = std::function<void(const CommandLine&)>;

  // `args[0]` is the program and is skipped. Ends with doCheck(). Throws CLIException.
  void parse(const ArgumentVector& args, const SecurityLevelStep& securityLevelStep);
  // Applies implied settings, selects the activity (help by default), runs the security-level
  // step and checks values. May print and throw CLIException.
  void doCheck(const SecurityLevelStep& securityLevelStep);
  // Prints the help for the topic given with the help option. The pages live above the command
  // line (they read its option table), so the caller hands in the printer of a topic.
  using UsagePrinter = std::function<void(const CommandLine&, const std::string& topic)>;
  void showUsage(const UsagePrinter& printer) const;

  static bool isValidCommandStart(const std::string& text);

  const Option& getOption(OptionId id) const { return _optionSet.at(id); }
  Option& getOption(OptionId id) { return _optionSet.at(id); }
  bool isSpecified(OptionId id) const { return getOption(id).isSpecified(); }
  const std::string& getValue(OptionId id) const { return getOption(id).getValue(); }

  const UploadSwitch& getUploadSwitch() const { return _uploadSwitch; }
  const DownloadSwitch& getDownloadSwitch() const { return _downloadSwitch; }
  const std::string& getCommand() const { return _command; }

  // Indexes into the parsed argument vector that hold the value of a sensitive option, recorded
  // as parsing goes so that the caller can wipe them even after a failure.
  const std::vector<std::size_t>& getSensitiveArgumentIndexes() const { return _sensitiveArguments; }

 private:
  // Appends one argument after the command start, in double quotes when it is empty or holds a
  // blank, tab, CR or LF. Throws CLIException 0x1000018 (with a reason naming its `position`, the
  // command start being 1) for an argument the text cannot carry: one that begins with a double
  // quote, or that must be quoted and holds one.
  void _appendToCommand(const std::string& argument, std::size_t position);
  int _countActivities() const;
  void _traceModel() const;

  std::map<int, Option> _optionSet;
  UploadSwitch _uploadSwitch;
  DownloadSwitch _downloadSwitch;
  std::string _command;
  std::vector<std::size_t> _sensitiveArguments;
};

}  // namespace Client
}  // namespace RIDAVIZ
