/*
 * Parses a file transfer switch and everything after it. parseParameter checks the switch name and
 * that it comes only once. It then reads either a help request, or the subclass's file option
 * (extendedParse) and a target followed by a target help request or the tail. The tail is "-label
 * value" pairs ended by an optional action, after which doPostProcess runs. Any argument left over
 * throws, and the switch counts as specified only when all of this succeeded. The action starts as
 * the switch's kind word and is replaced by a given one.
 */
#include "FileServeOption.h"

#include <cctype>

#include "CLIException.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

FileServeOption::FileServeOption(const std::string& longName, const std::string& shortName,
                                 const std::string& kindWord)
    : _longName(longName), _shortName(shortName), _action(kindWord) {}

FileServeOption::~FileServeOption() = default;

bool FileServeOption::matchesName(const std::string& argument) const {
  if (argument == lowerAscii(_shortName)) return true;
  // The short name must match exactly and the long name by a prefix of more than two characters,
  // so "-up" matches "-upload".
  return argument.size() > 2 && lowerAscii(_longName).compare(0, argument.size(), argument) == 0;
}

void FileServeOption::_checkRanges(std::size_t index, std::size_t count) {
  if (index >= count) {
    CLI_THROW(Utils::ErrorCode::kSyntaxError,
              "Argument index (" << index << ") out of rage (" << count << ")");
  }
}

void FileServeOption::parseParameter(const ArgumentVector& argv, std::size_t count, std::size_t& position) {
  CLI_TRACE_SCOPE();
  _checkRanges(position, count);
  if (!matchesName(argv[position])) {
    CLI_THROW(Utils::ErrorCode::kSyntaxError, argv[position] << " does not match " << _shortName);
  }
  if (_specified) {
    CLI_THROW(Utils::ErrorCode::kSyntaxError, _longName << " (" << _shortName << ") was specified earlier");
  }
  ++position;
  _checkRanges(position, count);

  // For example "-download -help": a help request right after the switch ends its arguments.
  if (_helpOption.matches(argv[position])) {
    CLI_TRACE_DEBUG("Root help request detected");
    ++position;
    _helpRequest = true;
  } else {
    bool fileOptionGiven = extendedParse(argv, count, position);
    _checkRanges(position, count);
    _target = argv[position];
    ++position;
    // This branch skips parseTail and so doPostProcess; a target help is taken only when no file
    // option came first.
    if (!fileOptionGiven && position < count && _helpOption.matches(argv[position])) {
      CLI_TRACE_DEBUG("Target help request detected");
      ++position;
      _targetHelpRequest = true;
    } else {
      CLI_TRACE_DEBUG("Custom branch parsing detected");
      parseTail(position, count, argv);
    }
  }

  // Arguments after the action end up here.
  if (position < count) {
    CLI_TRACE_ERROR("No more arguments expected but " << (count - position) << " more found:");
    for (std::size_t i = position; i < count; ++i) CLI_TRACE_ERROR("  " << argv[i]);
    CLI_THROW(Utils::ErrorCode::kSyntaxError, "Unexpected arguments after the switch");
  }
  _specified = true;
}

void FileServeOption::parseTail(std::size_t& position, std::size_t count, const ArgumentVector& argv) {
  CLI_TRACE_SCOPE();
  while (position < count) {
    LabeledOption parameter;
    // Each "-label" takes the next argument as its value, whatever it looks like, and a label
    // given last throws. For example "-mode fast run" gives mode = fast and the action "run".
    if (parameter.parse(argv[position])) {
      ++position;
      _checkRanges(position, count);
      parameter.setValue(argv[position]);
      ++position;
      CLI_TRACE_DEBUG("Parsed option: " << parameter.getLabel() << " = " << parameter.getValue());
      _options.push_back(parameter);
      continue;
    }
    // The first argument that is no label is the action and ends the tail.
    _action = argv[position];
    CLI_TRACE_DEBUG("Parsed action: " << _action);
    ++position;
    break;
  }
  // Runs whether or not an action was found.
  doPostProcess();
}

void FileServeOption::doPostProcess() { CLI_TRACE_SCOPE(); }

std::string FileServeOption::getNames() const {
  if (_longName == _shortName) return _longName;
  return "{" + _longName + " | " + _shortName + "}";
}

std::string FileServeOption::getSyntax() const {
  return getNames() + " " + getFileOptionSyntax() + " <target> [" + LabeledOption::kSyntax +
         " ...] [<action>]";
}

std::string FileServeOption::getRootHelpSyntax() const { return getNames() + " " + _helpOption.usageNames(); }

std::string FileServeOption::getTargetHelpSyntax() const {
  return getNames() + " <target> " + _helpOption.usageNames();
}

std::ostream& operator<<(std::ostream& out, const FileServeOption& option) {
  out << "{ helpRequest: " << option.isHelpRequest()
      << "; targetHelpRequest: " << option.isTargetHelpRequest() << "; specified: " << option.isSpecified()
      << "; target: " << option.getTarget() << "; longName: " << option.getLongName()
      << "; shortName: " << option.getShortName() << "; action: " << option.getAction() << "; options: { ";
  const char* separator = "";
  for (const LabeledOption& pair : option.getOptions()) {
    out << separator << pair.getLabel() << " = " << pair.getValue();
    separator = "; ";
  }
  return out << " } }";
}

}  // namespace Client
}  // namespace RIDAVIZ
