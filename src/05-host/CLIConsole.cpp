/*
 * Adapts the console interface to the Platform helpers, passing each read and write straight
 * through, and remembers for each output stream whether it is a terminal.
 */
#include "CLIConsole.h"

#include <unistd.h>

#include "CLIConsoleUtils.h"

namespace RIDAVIZ {
namespace Client {

void PlatformConsole::write(std::string_view text, bool toStdErr) { Platform::writeString(text, toStdErr); }

void PlatformConsole::writeBytes(const std::string& bytes) { Platform::writeBytes(bytes); }

bool PlatformConsole::readLine(std::string& line) { return Platform::readLine(line); }

bool PlatformConsole::readHiddenLine(std::string& line) { return Platform::readHiddenLine(line); }

bool PlatformConsole::isTerminal(bool toStdErr) {
  int& known = _terminal[toStdErr ? 1 : 0];
  // A negative entry means the stream has not been asked yet, so isatty runs at most once per
  // stream.
  if (known < 0) known = isatty(toStdErr ? STDERR_FILENO : STDOUT_FILENO) ? 1 : 0;
  return known == 1;
}

}  // namespace Client
}  // namespace RIDAVIZ
