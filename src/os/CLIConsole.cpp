/*
 * PlatformConsole forwards each console operation to the matching Platform function: text to
 * stdout or stderr, bytes, and plain or hidden input lines.
 */
#include "CLIConsole.h"

#include "CLIConsoleUtils.h"

namespace RIDAVIZ {
namespace Client {

void PlatformConsole::write(std::string_view text, bool toStdErr) { Platform::writeString(text, toStdErr); }

void PlatformConsole::writeBytes(const std::string& bytes) { Platform::writeBytes(bytes); }

bool PlatformConsole::readLine(std::string& line) { return Platform::readLine(line); }

bool PlatformConsole::readHiddenLine(std::string& line) { return Platform::readHiddenLine(line); }

}  // namespace Client
}  // namespace RIDAVIZ
