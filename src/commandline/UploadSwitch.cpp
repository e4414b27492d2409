/*
 * Parses the upload switch's file argument, "-f <file_path>", keeping the path as typed and its
 * last element as the file name. Post-processing refuses the switch when -f never came.
 */
#include "UploadSwitch.h"

#include <boost/filesystem/path.hpp>

#include "CLIException.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

using Utils::CLIException;

UploadSwitch::UploadSwitch()
    : FileServeOption("-upload", "-upload", "upload"), _fileOption("", "-f", "-f", true) {}

std::string UploadSwitch::getFileOptionSyntax() const { return _fileOption.usageNames() + " <file_path>"; }

// Returns false, leaving `position` where it was, when the word there is not -f. Otherwise it
// consumes two words, -f and the path, checks the range before reading each, and throws for an
// empty path.
bool UploadSwitch::extendedParse(const ArgumentVector& argv, std::size_t count, std::size_t& position) {
  CLI_TRACE_SCOPE();
  _checkRanges(position, count);
  if (!_fileOption.matches(argv[position])) {
    CLI_TRACE_DEBUG("No filename option in (" << argv[position] << ")");
    return false;
  }
  ++position;
  _checkRanges(position, count);
  _filePath = argv[position];
  ++position;
  if (_filePath.empty()) {
    CLI_THROW(Utils::ErrorCode::kSyntaxError, "No filename in (" << _filePath << ")");
  }
  // The last element as the file system library sees it: "." for a path ending in a separator.
  _fileName = boost::filesystem::path(_filePath).filename().string();
  return true;
}

void UploadSwitch::doPostProcess() {
  CLI_TRACE_SCOPE();
  if (!_fileOption.isSpecified()) {
    CLI_THROW(Utils::ErrorCode::kSyntaxError, _fileOption.usageNames() << " is not specified");
  }
  FileServeOption::doPostProcess();
}

}  // namespace Client
}  // namespace RIDAVIZ
