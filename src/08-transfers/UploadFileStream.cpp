/*
 * Opens the local file an upload is read from and serves it through an istream. The constructor
 * checks that the path is a regular file, opens it without blocking, checks the open descriptor
 * again and records its size. FileBuffer refills one piece at a time in underflow. xsgetn first
 * hands over what the piece still holds, then reads the rest straight into the caller's array. For
 * a help request no file is opened, and getFileSize then throws.
 */
#include "UploadFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ios>

#include "CLITrace.h"
#include "UTF8Utils.h"

namespace RIDAVIZ {
namespace Client {

UploadFileStream::UploadFileStream(const UploadSwitch& uploadSwitch)
    : std::istream(nullptr), _switch(uploadSwitch) {
  // The base is built without a buffer; _buffer is attached here, once the members exist.
  rdbuf(&_buffer);
  CLI_TRACE_SCOPE();
  if (_switch.isHelpRequest() || _switch.isTargetHelpRequest()) return;

  const std::string path = Platform::utf8ToPath(_switch.getFilePath());
  // One status query answers both questions; a link is followed to what it names.
  struct stat status;
  if (int error = PosixIO::statusOf(path, status)) {
    // A path that leads nowhere is simply missing; any other failure says why.
    const bool missing = error == ENOENT || error == ENOTDIR;
    CLI_THROW(Utils::ErrorCode::kInvalidFileName,
              "Failed to access file \"" << path << "\""
                                         << (missing ? std::string() : ": " + PosixIO::describe(error)));
  }
  if (!S_ISREG(status.st_mode)) {
    CLI_THROW(Utils::ErrorCode::kInvalidFileType,
              "Invalid file type (expected regular) for \"" << path << "\"");
  }
  // Never waits in the open: a FIFO put in the file's place since is refused below.
  PosixIO::FileDescriptor fd;
  if (PosixIO::openNonBlocking(path, O_RDONLY | O_NOCTTY, fd) != 0)
    CLI_THROW(Utils::ErrorCode::kFileAccessFailed, "Failed to open file \"" << path << "\"");
  // The descriptor is checked again because the path may name something else by now; only what was
  // actually opened counts, and a negative size is refused as well.
  if (PosixIO::statusOf(fd.get(), status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    CLI_THROW(Utils::ErrorCode::kFileAccessFailed, "Failed to get file size for \"" << path << "\"");
  }
  _fileSize = static_cast<int64_t>(status.st_size);
  _buffer.open(std::move(fd));
}

int64_t UploadFileStream::getFileSize() const {
  if (_switch.isHelpRequest() || _switch.isTargetHelpRequest()) {
    CLI_THROW(Utils::ErrorCode::kFileAccessFailed, "Invalid call no file specified");
  }
  return _fileSize;
}

// A failed read throws instead of returning 0, so that an error is never taken for the end of the
// file.
std::size_t UploadFileStream::FileBuffer::_read(char* data, std::size_t size) {
  if (!_fd.valid()) return 0;
  std::size_t got = 0;
  if (int error = PosixIO::readSome(_fd.get(), data, size, got)) {
    CLI_TRACE_ERROR("Reading the upload failed: " << PosixIO::describe(error));
    throw std::ios_base::failure("read failed");
  }
  return got;
}

UploadFileStream::FileBuffer::int_type UploadFileStream::FileBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  _piece.resize(kPieceSize);
  const std::size_t got = _read(_piece.data(), _piece.size());
  if (got == 0) return traits_type::eof();
  setg(_piece.data(), _piece.data(), _piece.data() + got);
  return traits_type::to_int_type(*gptr());
}

std::streamsize UploadFileStream::FileBuffer::xsgetn(char* data, std::streamsize count) {
  std::streamsize done = 0;
  // First what the last piece still holds.
  const std::streamsize held = std::min<std::streamsize>(count, egptr() - gptr());
  if (held > 0) {
    std::memcpy(data, gptr(), static_cast<std::size_t>(held));
    gbump(static_cast<int>(held));
    done = held;
  }
  // Reads go on until the count is met or a read returns 0. For example, a request for 100 bytes
  // with 30 held copies those 30, then reads the other 70 into the caller's array.
  while (done < count) {
    const std::size_t got = _read(data + done, static_cast<std::size_t>(count - done));
    if (got == 0) break;
    done += static_cast<std::streamsize>(got);
  }
  return done;
}

}  // namespace Client
}  // namespace RIDAVIZ
