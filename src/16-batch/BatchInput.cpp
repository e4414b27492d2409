#include "BatchInput.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BatchSignals.h"
#include "CLIConsoleUtils.h"
#include "CLIException.h"
#include "CLITrace.h"
#include "PosixIO.h"

namespace RIDAVIZ {
namespace Client {

namespace {

[[noreturn]] void fail(int32_t code, const std::string& reason) {
  CLI_TRACE_ERROR(reason);
  throw Utils::CLIException("", code).setReason(reason);
}

}  // namespace

BatchInput::BatchInput(const std::string& file) {
  if (file.empty() || file == "-") {
    _name = "standard input";
    // Opened on /dev/null at the start: reading it would end the batch as if it were empty.
    if (Platform::wasClosedAtStart(STDIN_FILENO))
      fail(Utils::ErrorCode::kFileAccessFailed, "reading standard input failed: " + PosixIO::describe(EBADF));
  } else {
    _name = file;
    PosixIO::FileDescriptor opened;
    if (int error = PosixIO::openFile(file, O_RDONLY | O_CLOEXEC, opened))
      fail(Utils::ErrorCode::kFileOpenFailed, "cannot open " + file + ": " + PosixIO::describe(error));
    _fd = opened.release();
    _owned = true;
  }
  // A pipe, a terminal or a socket is welcome; a directory holds no lines.
  struct stat status;
  if (PosixIO::statusOf(_fd, status) == 0 && S_ISDIR(status.st_mode))
    fail(Utils::ErrorCode::kInvalidFileType, _name + " is a directory");
}

BatchInput::~BatchInput() {
  if (_owned) PosixIO::closeDescriptor(_fd);
}

std::size_t BatchInput::read(char* buffer, std::size_t size) {
  // The wait ends once the batch is asked to stop; after it, the read does not block.
  if (!Platform::waitForInput(_fd)) return 0;
  std::size_t got = 0;
  if (int error = PosixIO::readSome(_fd, buffer, size, got))
    fail(Utils::ErrorCode::kFileAccessFailed, "reading " + _name + " failed: " + PosixIO::describe(error));
  return got;
}

bool BatchInput::readyNow() {
  // After a stop, reads end the input without looking at it.
  if (BatchSignals::stopSignal() != 0) return false;
  struct pollfd wanted = {_fd, POLLIN, 0};
  return poll(&wanted, 1, 0) != 0;
}

}  // namespace Client
}  // namespace RIDAVIZ
