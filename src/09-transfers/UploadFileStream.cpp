/*
 * Checks an upload's local file and opens it for binary reading through the inherited ifstream.
 * The switch's path is converted, examined with one status query, sized, then opened, and each
 * failure throws its own CLIException code. A help request skips all of this, leaving the stream
 * closed and _fileSize at 0.
 */
#include "UploadFileStream.h"

#include <filesystem>
#include <system_error>

#include "CLITrace.h"
#include "UTF8Utils.h"

namespace RIDAVIZ {
namespace Client {

namespace fs = std::filesystem;

UploadFileStream::UploadFileStream(const UploadSwitch& uploadSwitch) : _switch(uploadSwitch) {
  CLI_TRACE_SCOPE();
  // Both help flags are tested again by getFileSize, which throws instead of returning the unset
  // size.
  if (_switch.isHelpRequest() || _switch.isTargetHelpRequest()) return;

  const std::string path = Platform::utf8ToPath(_switch.getFilePath());
  std::error_code error;
  // One status query answers both questions; a link is followed to what it names.
  fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) {
    CLI_THROW(Utils::ErrorCode::kInvalidFileName,
              "Failed to access file \"" << path << "\"" << (error ? ": " + error.message() : std::string()));
  }
  if (!fs::is_regular_file(status)) {
    CLI_THROW(Utils::ErrorCode::kInvalidFileType,
              "Invalid file type (expected regular) for \"" << path << "\"");
  }
  std::uintmax_t size = fs::file_size(path, error);
  // The size is taken before opening, and one above INT64_MAX cannot be held in _fileSize, so it
  // is refused like a failed query.
  if (error || size > static_cast<std::uintmax_t>(INT64_MAX)) {
    CLI_THROW(Utils::ErrorCode::kFileAccessFailed, "Failed to get file size for \"" << path << "\"");
  }
  _fileSize = static_cast<int64_t>(size);

  open(path, std::ios::in | std::ios::binary);
  if (fail() || bad())
    CLI_THROW(Utils::ErrorCode::kFileAccessFailed, "Failed to open file \"" << path << "\"");
  if (!good())
    CLI_THROW(Utils::ErrorCode::kFileAccessFailed, "I/O operation failed on file \"" << path << "\"");
}

int64_t UploadFileStream::getFileSize() const {
  if (_switch.isHelpRequest() || _switch.isTargetHelpRequest()) {
    CLI_THROW(Utils::ErrorCode::kFileAccessFailed, "Invalid call no file specified");
  }
  return _fileSize;
}

}  // namespace Client
}  // namespace RIDAVIZ
