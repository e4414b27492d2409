/*
 * Gives the upload switch its mandatory file option: -f <file_path> must follow the switch, before
 * the target. extendedParse stores the path and the file name derived from it. doPostProcess, run
 * at the end of the tail, throws if -f was never given.
 */
#include "UploadSwitch.h"

#include "CLIException.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

using Utils::CLIException;

namespace {

// The last element of a path, as the upload has always named the file on the server: "." for a
// path that ends in "/", "/" for the root ("/", "///", "//host/"), and "//host" whole.
std::string lastPathElement(const std::string& path) {
  if (path.empty() || path == "//") return path;
  if (path.back() == '/') {
    std::string::size_type last = path.find_last_not_of('/');
    if (last == std::string::npos) return "/";
    std::string::size_type separators = last + 1;
    // For example "//host/" gives last 5 and separators 6, and the next slash after the leading
    // pair sits at 6, so the result is "/"; "a/b/" gives ".".
    bool hostRoot = path.size() > 2 && path[0] == '/' && path[1] == '/' && separators >= 3 &&
                    path.find('/', 2) == separators;
    return hostRoot ? "/" : ".";
  }
  std::string::size_type slash = path.rfind('/');
  // For example "/x" gives "x", "//host" comes back whole, and "a/b.txt" gives "b.txt".
  if (slash == std::string::npos || (slash == 1 && path[0] == '/')) return path;
  return path.substr(slash + 1);
}

}  // namespace

// The kind word stays the action unless the tail names one.
UploadSwitch::UploadSwitch()
    : FileServeOption("-upload", "-upload", "upload"), _fileOption("", "-f", "-f", true) {}

std::string UploadSwitch::getFileOptionSyntax() const { return _fileOption.usageNames() + " <file_path>"; }

bool UploadSwitch::extendedParse(const ArgumentVector& argv, std::size_t count, std::size_t& position) {
  CLI_TRACE_SCOPE();
  _checkRanges(position, count);
  if (!_fileOption.matches(argv[position])) {
    CLI_TRACE_DEBUG("No filename option in (" << argv[position] << ")");
    return false;
  }
  _fileOption.markSpecified();
  ++position;
  _checkRanges(position, count);
  _filePath = argv[position];
  ++position;
  if (_filePath.empty()) {
    CLI_THROW(Utils::ErrorCode::kSyntaxError, "No filename in (" << _filePath << ")");
  }
  _fileName = lastPathElement(_filePath);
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
