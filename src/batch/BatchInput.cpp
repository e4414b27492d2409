/*
 * Supplies the batch's command bytes, either from a file it opens and closes itself or, for an
 * empty name or "-", from the descriptor it already holds, which it leaves open. Each read first
 * waits for input. A wait that ends without input, or a read error other than EINTR, reads as end
 * of input (0).
 */
#include "BatchInput.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "CLIConsoleUtils.h"
#include "CLIException.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

BatchInput::BatchInput(const std::string& file) {
  if (file.empty() || file == "-") return;
  _fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (_fd < 0) CLI_THROW(Utils::ErrorCode::kFileOpenFailed, "Cannot open " << file << ": errno " << errno);
  _owned = true;
}

BatchInput::~BatchInput() {
  if (_owned) ::close(_fd);
}

std::size_t BatchInput::read(char* buffer, std::size_t size) {
  for (;;) {
    if (!Platform::waitForInput(_fd)) return 0;
    ssize_t got = ::read(_fd, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    CLI_TRACE_ERROR("Reading the commands failed: errno " << errno);
    return 0;
  }
}

}  // namespace Client
}  // namespace RIDAVIZ
