/*
 * Gives the download switch its optional file option: either -f <file_path> or -d <directory> may
 * follow the switch, before the target. extendedParse tries -f, then -d. The first match consumes
 * its name and value, moves the position by two and returns true; with no match nothing moves.
 */
#include "DownloadSwitch.h"

#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

DownloadSwitch::DownloadSwitch()
    : FileServeOption("-download", "-download", "download"),
      _fileOption("", "-f", "-f", true),
      _dirOption("", "-d", "-d", true) {}

std::string DownloadSwitch::getFileOptionSyntax() const {
  // For example "[{-d <directory> | -f <file_path>}]", since each option has a single distinct
  // name.
  return "[{" + _dirOption.usageNames() + " <directory>" + " | " + _fileOption.usageNames() + " <file_path>" +
         "}]";
}

bool DownloadSwitch::extendedParse(const ArgumentVector& argv, std::size_t count, std::size_t& position) {
  CLI_TRACE_SCOPE();
  _checkRanges(position, count);
  CLI_TRACE_DEBUG("Current arg: " << argv[position]);
  struct Candidate {
    Option& option;
    const char* parsingText;
    const char* valueText;
  };
  for (Candidate candidate : {Candidate{_fileOption, "Parsing fileOption", "fileOption: "},
                              Candidate{_dirOption, "Parsing dirOption", "dirOption: "}}) {
    if (!candidate.option.matches(argv[position])) continue;
    candidate.option.markSpecified();
    CLI_TRACE_DEBUG(candidate.parsingText);
    ++position;
    _checkRanges(position, count);
    candidate.option.setValue(argv[position]);
    ++position;
    CLI_TRACE_DEBUG(candidate.valueText << candidate.option.getValue());
    return true;
  }
  return false;
}

}  // namespace Client
}  // namespace RIDAVIZ
