/*
 * A console that either passes writes through to the platform console or, while capturing,
 * collects them in one buffer bounded by kMaxCapturedText. takeCaptured hands that buffer over and
 * empties it. Its line reads always report no input, and it reports no terminal while capturing.
 */
#include "BatchOutputConsole.h"

#include <cstring>

#include "CLIException.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

void BatchOutputConsole::_append(std::string_view text) {
  // What fits is kept before throwing, so the captured text ends exactly at the limit.
  if (_captured.size() + text.size() > kMaxCapturedText) {
    std::size_t room = kMaxCapturedText - _captured.size();
    _captured.append(text.substr(0, room));
    CLI_TRACE_ERROR("The answer's text is longer than " << kMaxCapturedText << " bytes");
    throw Utils::CLIException("", Utils::ErrorCode::kBadResponse)
        .setReason("the answer's DATA exceeds 16 MiB");
  }
  _captured.append(text);
}

void BatchOutputConsole::write(std::string_view text, bool toStdErr) {
  if (!_capture) {
    _platform.write(text, toStdErr);
    return;
  }
  // Captured text stops at the first NUL byte of the given text.
  _append(text.substr(0, strnlen(text.data(), text.size())));
}

void BatchOutputConsole::writeBytes(const std::string& bytes) {
  if (!_capture) {
    _platform.writeBytes(bytes);
    return;
  }
  _append(bytes);
}

bool BatchOutputConsole::readLine(std::string& line) {
  line.clear();
  return false;
}

bool BatchOutputConsole::readHiddenLine(std::string& line) {
  line.clear();
  return false;
}

bool BatchOutputConsole::isTerminal(bool toStdErr) { return !_capture && _platform.isTerminal(toStdErr); }

std::string BatchOutputConsole::takeCaptured() {
  std::string text;
  text.swap(_captured);
  return text;
}

}  // namespace Client
}  // namespace RIDAVIZ
