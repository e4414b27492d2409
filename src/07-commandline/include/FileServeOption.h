#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "LabeledOption.h"
#include "Option.h"

namespace RIDAVIZ {
namespace Client {

using ArgumentVector = std::vector<std::string>;

// A file transfer switch (-upload, -download). It takes over the rest of the command line:
// its file options, the target, "-name value" parameters and an optional action.
class FileServeOption {
 public:
  virtual ~FileServeOption();

  // True when `argument` equals the short name, or has more than two characters and begins the
  // long name. The names are lowered; the argument is compared as given.
  bool matchesName(const std::string& argument) const;

  // Parses from `position` (the switch name) to the end of `argv`; on return `position` equals
  // `count`. Throws CLIException 0x1000018 on any grammar error.
  void parseParameter(const ArgumentVector& argv, std::size_t count, std::size_t& position);

  std::string getNames() const;
  std::string getSyntax() const;
  std::string getRootHelpSyntax() const;
  std::string getTargetHelpSyntax() const;
  virtual std::string getFileOptionSyntax() const = 0;

  bool isSpecified() const { return _specified; }
  bool isHelpRequest() const { return _helpRequest; }
  bool isTargetHelpRequest() const { return _targetHelpRequest; }
  const std::string& getTarget() const { return _target; }
  const std::string& getLongName() const { return _longName; }
  const std::string& getShortName() const { return _shortName; }
  const std::string& getAction() const { return _action; }
  const std::vector<LabeledOption>& getOptions() const { return _options; }

 protected:
  FileServeOption(const std::string& longName, const std::string& shortName, const std::string& kindWord);
  FileServeOption(const FileServeOption&) = default;
  FileServeOption& operator=(const FileServeOption&) = default;

  // Consumes the switch's own file options at `position`; true when one was consumed.
  virtual bool extendedParse(const ArgumentVector& argv, std::size_t count, std::size_t& position) = 0;
  virtual void doPostProcess();

  void parseTail(std::size_t& position, std::size_t count, const ArgumentVector& argv);
  static void _checkRanges(std::size_t index, std::size_t count);

 private:
  bool _specified = false;
  bool _helpRequest = false;
  bool _targetHelpRequest = false;
  std::string _target;
  std::string _longName;
  std::string _shortName;
  std::string _action;
  Option _helpOption;
  std::vector<LabeledOption> _options;
};

// The printable form used in the trace.
std::ostream& operator<<(std::ostream& out, const FileServeOption& option);

}  // namespace Client
}  // namespace RIDAVIZ
