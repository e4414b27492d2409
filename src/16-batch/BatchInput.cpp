#include "BatchInput.h"

#include <fcntl.h>

#include "CLIConsoleUtils.h"
#include "CLIException.h"
#include "CLITrace.h"
#include "PosixIO.h"

namespace RIDAVIZ {
namespace Client {

BatchInput::BatchInput(const std::string& file) {
  if (file.empty() || file == "-") return;
  PosixIO::FileDescriptor opened;
  if (int error = PosixIO::openFile(file, O_RDONLY | O_CLOEXEC, opened))
    CLI_THROW(Utils::ErrorCode::kFileOpenFailed, "Cannot open " << file << ": " << PosixIO::describe(error));
  _fd = opened.release();
  _owned = true;
}

BatchInput::~BatchInput() {
  if (_owned) PosixIO::closeDescriptor(_fd);
}

std::size_t BatchInput::read(char* buffer, std::size_t size) {
  // The wait ends once the batch is asked to stop; after it, the read does not block.
  if (!Platform::waitForInput(_fd)) return 0;
  std::size_t got = 0;
  if (int error = PosixIO::readSome(_fd, buffer, size, got)) {
    CLI_TRACE_ERROR("Reading the commands failed: " << PosixIO::describe(error));
    return 0;
  }
  return got;
}

}  // namespace Client
}  // namespace RIDAVIZ
