#include "DownloadFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <streambuf>
#include <vector>

#include "CLIPathUtils.h"
#include "CLITrace.h"
#include "CLIUrlUtils.h"
#include "InterruptCleanup.h"
#include "NameCharacters.h"
#include "PosixIO.h"
#include "Trust.h"
#include "UTF8Utils.h"

namespace RIDAVIZ {
namespace Client {

// A stream buffer over a file descriptor. Pieces for a regular file are gathered up to
// kGatherSize and written together (over TLS each piece is one record of at most 16 KiB, so one
// write each would double the system calls of a download); a device or a pipe gets each piece as
// it comes. A failed write (a full disk) fails the stream at the next write or at the flush of
// commit(), so at most one gathering's worth later.
class DownloadFileStream::FileBuffer : public std::streambuf {
 public:
  static constexpr std::size_t kGatherSize = std::size_t{128} * 1024;

  FileBuffer(PosixIO::FileDescriptor fd, bool gather) : _fd(std::move(fd)), _held(gather ? kGatherSize : 0) {
    if (gather) setp(_held.data(), _held.data() + _held.size());
  }
  ~FileBuffer() override { close(); }

  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  int fd() const { return _fd.get(); }

  // False when the descriptor was already closed or closing it reported an error. Bytes still
  // held are not written: commit() flushes first, and an abandoned download is removed.
  bool close() {
    if (!_fd.valid()) return false;
    return _fd.close() == 0;
  }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    const std::size_t size = static_cast<std::size_t>(count);
    if (size > static_cast<std::size_t>(epptr() - pptr()) && !_writeHeld()) return 0;
    if (size >= _held.size()) return _write(data, size);
    std::memcpy(pptr(), data, size);
    pbump(static_cast<int>(size));
    return count;
  }

  int_type overflow(int_type character) override {
    if (!_writeHeld()) return traits_type::eof();
    if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
    char byte = traits_type::to_char_type(character);
    return xsputn(&byte, 1) == 1 ? character : traits_type::eof();
  }

  int sync() override { return _writeHeld() ? 0 : -1; }

 private:
  // Writes what is held; false when the file refused part of it.
  bool _writeHeld() {
    const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    if (size == 0) return true;
    const bool whole = static_cast<std::size_t>(_write(pbase(), size)) == size;
    setp(_held.data(), _held.data() + _held.size());
    return whole;
  }

  std::streamsize _write(const char* data, std::size_t count) {
    std::size_t written = 0;
    if (int error = PosixIO::writeAll(_fd.get(), data, count, &written))
      CLI_TRACE_ERROR("Writing the download failed: " << PosixIO::describe(error));
    return static_cast<std::streamsize>(written);
  }

  PosixIO::FileDescriptor _fd;
  std::vector<char> _held;
};

namespace {

// The name of a temporary download file begins with this; six random characters follow.
const char kTemporaryPrefix[] = ".ridaviz-download-";

// The directory part of `path` ("" for a bare name), without the separators that end it.
std::string directoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  while (slash > 0 && path[slash - 1] == '/') --slash;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The permissions the new file takes over from the file of status `existing` it replaces: those of
// a file of the user's own; none of a file another user could have planted there (nobody else
// chooses who may read or change what the user downloads).
std::optional<mode_t> keptMode(const struct stat& existing) {
  if (!Trust::judge(existing, Trust::Use::kReplaced, Trust::effectiveUser()).trusted) return std::nullopt;
  return existing.st_mode & 0777;
}

}  // namespace

DownloadFileStream::DownloadFileStream(const DownloadSwitch& downloadSwitch) : _switch(downloadSwitch) {}

DownloadFileStream::~DownloadFileStream() {
  _stream.reset();
  _buffer.reset();
  if (!_temporaryName.empty() && !_committed) {
    InterruptCleanup::SignalBlock block;
    PosixIO::removeAt(_directory.get(), _temporaryName);
    InterruptCleanup::clearTemporaryFile();
  }
}

std::string DownloadFileStream::fileNameOfUrl(const std::string& url) {
  std::string::size_type slash = url.rfind('/');
  if (slash == std::string::npos || slash + 1 == url.size()) {
    CLI_THROW(Utils::ErrorCode::kUnexpected, "Malformed URL. Failed to extract file name");
  }
  std::string candidate = url.substr(slash + 1);
  std::string::size_type question = candidate.find('?');
  if (question != std::string::npos) {
    CLI_TRACE_DEBUG("Stripping URL parameters from " << candidate);
    candidate.erase(question);
  }
  CLI_TRACE_DEBUG("Filename candidate: " << candidate);

  std::string name = decodeUrlComponent(candidate);
  // The server names a file, never a place: anything that could leave the directory, is no file
  // name at all, would replace a hidden file (.bashrc, .ssh) or would be read as an option by the
  // next command (-rf) is refused before a byte is written. So is a name that does not show what
  // it is: control characters (which a terminal listing would interpret), marks that show it as
  // another name (x<U+202E>txt.exe reads xexe.txt), characters that show as nothing, blanks at
  // its ends and a combining mark first.
  if (name.empty() || name[0] == '.' || name[0] == '-' || name.find_first_of("/\\") != std::string::npos) {
    CLI_THROW(Utils::ErrorCode::kInvalidFileName, "Refusing server file name \"" << candidate << "\"");
  }
  const std::string hidden = Platform::hiddenNameReason(name);
  if (!hidden.empty()) {
    CLI_TRACE_ERROR("Refusing server file name \"" << candidate << "\": it " << hidden);
    throw Utils::CLIException("", Utils::ErrorCode::kInvalidFileName)
        .setReason("The file name the server chose " + hidden + ".");
  }
  return name;
}

std::string DownloadFileStream::_decideFileName(const std::string& finalUrl) {
  if (_switch.getFileOption().isSpecified()) {
    CLI_TRACE_DEBUG("Override requested. Setting filename to: " << _switch.getFileOption().getValue());
    return _switch.getFileOption().getValue();
  }
  const std::string directory =
      _switch.getDirOption().isSpecified() ? _switch.getDirOption().getValue() : std::string(".");
  const std::string path = Platform::utf8ToPath(directory);
  struct stat status;
  if (PosixIO::statusOf(path, status) != 0) {
    CLI_THROW(Utils::ErrorCode::kInvalidFileName, "Failed to access path \"" << directory << "\"");
  }
  if (!S_ISDIR(status.st_mode)) {
    CLI_THROW(Utils::ErrorCode::kInvalidFileType,
              "Invalid file type (expected directory) for \"" << directory << "\"");
  }
  CLI_TRACE_DEBUG("Trying to user server-defined file name");
  CLI_TRACE_DEBUG("Effective URL: " << finalUrl);
  return CLIPath::join(directory, fileNameOfUrl(finalUrl));
}

std::ostream& DownloadFileStream::getStream(const std::string& finalUrl) {
  CLI_TRACE_SCOPE();
  if (_stream) return *_stream;

  const std::string fileName = _decideFileName(finalUrl);
  CLI_TRACE_DEBUG("Final file name: " << fileName);
  const std::string path = Platform::utf8ToPath(fileName);

  PosixIO::FileDescriptor fd;
  std::optional<mode_t> mode;
  if (_switch.getFileOption().isSpecified()) {
    // The user named the place: a link there is followed, and a device, a pipe or a socket
    // (/dev/null, /dev/stdout) takes the data as it comes.
    struct stat existing {};
    const bool exists = PosixIO::statusOf(path, existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
      CLI_THROW(Utils::ErrorCode::kFileOpenFailed,
                "Failed to open stream: " << fileName << " is a directory");
    }
    if (exists && !S_ISREG(existing.st_mode)) {
      // A named pipe without a reader fails at once (ENXIO) instead of holding the transfer for ever.
      if (int error = PosixIO::openNonBlocking(path, O_WRONLY | O_TRUNC, fd))
        CLI_THROW(Utils::ErrorCode::kFileOpenFailed, "Failed to open stream: " << PosixIO::describe(error));
    } else {
      // A link keeps pointing at the file it names: the new file replaces the link's target.
      std::string destination = path;
      struct stat link;
      if (exists && PosixIO::statusOf(path, link, false) == 0 && S_ISLNK(link.st_mode)) {
        std::string target;
        if (PosixIO::resolvePath(path, target) == 0) destination = target;
      }
      _openDirectoryOf(destination);
      if (exists) mode = keptMode(existing);
    }
  } else {
    // The server chose the name: the file is made in the chosen directory itself, and nothing
    // found at the name is followed or written to. Only a regular file is replaced (by a rename,
    // so that a hard link's other names keep their content).
    _openDirectoryOf(path);
    struct stat existing {};
    if (const int error = PosixIO::statusAt(_directory.get(), _name, existing)) {
      if (error != ENOENT)
        CLI_THROW(Utils::ErrorCode::kFileOpenFailed,
                  "Cannot look at " << fileName << ": " << PosixIO::describe(error));
    } else if (!S_ISREG(existing.st_mode)) {
      const std::string reason = "Not saving " + fileName + ": it is " + PosixIO::kindName(existing) +
                                 ", and a download replaces only a regular file";
      CLI_TRACE_ERROR(reason);
      throw Utils::CLIException("", Utils::ErrorCode::kFileOpenFailed).setReason(reason);
    } else {
      mode = keptMode(existing);
    }
  }
  if (!fd.valid()) {
    if (int error = _createTemporary(mode, fd)) {
      // Writing the file itself would destroy it when the download fails half way.
      CLI_THROW(Utils::ErrorCode::kFileOpenFailed, "No temporary file beside " << _name << " in "
                                                                               << _directoryName << ": "
                                                                               << PosixIO::describe(error));
    }
  }

  _fileName = fileName;
  _buffer = std::make_unique<FileBuffer>(std::move(fd), _unnamed || !_temporaryName.empty());
  _stream = std::make_unique<std::ostream>(_buffer.get());
  return *_stream;
}

void DownloadFileStream::_openDirectoryOf(const std::string& path) {
  _directoryName = directoryOf(path);
  if (_directoryName.empty()) _directoryName = ".";
  const std::string::size_type slash = path.rfind('/');
  _name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (int error = PosixIO::openDirectory(_directoryName, _directory)) {
    CLI_THROW(Utils::ErrorCode::kFileOpenFailed,
              "Cannot open the directory " << _directoryName << ": " << PosixIO::describe(error));
  }
}

int DownloadFileStream::_createTemporary(std::optional<mode_t> mode, PosixIO::FileDescriptor& out) {
  // The temporary file sits beside the final one, so that the last step is a rename.
  // The file keeps the permissions of the one it replaces; a new one gets those any new file of
  // the user gets.
  if (!mode) {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  PosixIO::FileDescriptor unnamed;
  int error = PosixIO::openUnnamedFileAt(_directory.get(), 0600, unnamed);
  if (error == EOPNOTSUPP) {
    CLI_TRACE_DEBUG("No unnamed file in " << _directoryName << ": a named temporary file takes its place");
    return _createNamedTemporary(*mode, out);
  }
  if (error != 0) return error;
  _unnamed = true;
  if (int failed = PosixIO::changeMode(unnamed.get(), *mode))
    CLI_TRACE_WARN("fchmod failed: " << PosixIO::describe(failed));
  out = std::move(unnamed);
  return 0;
}

int DownloadFileStream::_createNamedTemporary(mode_t mode, PosixIO::FileDescriptor& out) {
  // Created and registered for removal together: an interrupted run leaves no temporary file.
  InterruptCleanup::SignalBlock block;
  PosixIO::FileDescriptor fd;
  std::string name;
  if (int error = PosixIO::createUniqueFileAt(_directory.get(), kTemporaryPrefix, name, fd)) return error;
  if (!InterruptCleanup::setTemporaryFile(CLIPath::join(_directoryName, name).c_str())) {
    fd.close();
    PosixIO::removeAt(_directory.get(), name);
    return ENAMETOOLONG;
  }
  _temporaryName = name;
  if (int failed = PosixIO::changeMode(fd.get(), mode))
    CLI_TRACE_WARN("fchmod failed: " << PosixIO::describe(failed));
  out = std::move(fd);
  return 0;
}

void DownloadFileStream::commit() {
  CLI_TRACE_SCOPE();
  if (!_stream) CLI_THROW(Utils::ErrorCode::kFileOpenFailed, "No file to complete");
  _stream->flush();
  if (!_stream->good())
    CLI_THROW(Utils::ErrorCode::kConnectFailed, "Failed to write the rest of " << _fileName);
  if (_unnamed) {
    _nameUnnamedFile();
  } else {
    if (!_buffer->close()) CLI_THROW(Utils::ErrorCode::kConnectFailed, "Failed to complete " << _fileName);
    if (!_temporaryName.empty()) {
      InterruptCleanup::SignalBlock block;
      if (int error = PosixIO::renameAt(_directory.get(), _temporaryName, _name)) {
        CLI_THROW(Utils::ErrorCode::kFileOpenFailed, "Failed to rename " << _temporaryName << " to " << _name
                                                                         << " in " << _directoryName << ": "
                                                                         << PosixIO::describe(error));
      }
      InterruptCleanup::clearTemporaryFile();
    }
  }
  _committed = true;
  CLI_TRACE_DEBUG("Saved " << _fileName);
}

void DownloadFileStream::_nameUnnamedFile() {
  // The ending signals wait until the file has its final name: from the link to the rename only
  // SIGKILL could leave the temporary name behind.
  InterruptCleanup::SignalBlock block;
  std::string linked;
  if (int error = PosixIO::linkUnnamedFileAt(_buffer->fd(), _directory.get(), kTemporaryPrefix, linked)) {
    _buffer->close();
    CLI_THROW(Utils::ErrorCode::kFileOpenFailed,
              "No temporary name in " << _directoryName << ": " << PosixIO::describe(error));
  }
  if (!_buffer->close()) {
    PosixIO::removeAt(_directory.get(), linked);
    CLI_THROW(Utils::ErrorCode::kConnectFailed, "Failed to complete " << _fileName);
  }
  if (int error = PosixIO::renameAt(_directory.get(), linked, _name)) {
    PosixIO::removeAt(_directory.get(), linked);
    CLI_THROW(Utils::ErrorCode::kFileOpenFailed, "Failed to rename " << linked << " to " << _name << " in "
                                                                     << _directoryName << ": "
                                                                     << PosixIO::describe(error));
  }
}

}  // namespace Client
}  // namespace RIDAVIZ
