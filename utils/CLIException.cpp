/*
 * Defines the exception that carries an error code and two detail strings, and formats codes as
 * hexadecimal text.
 */
#include "CLIException.h"

#include <cstdio>

namespace RIDAVIZ {
namespace Utils {

CLIException::CLIException(const std::string& message, int32_t code, const std::string& detail1,
                           const std::string& detail2)
    : std::runtime_error(message), code(code), message(message), detail1(detail1), detail2(detail2) {}

CLIException::~CLIException() = default;

std::string formatErrorCode(int32_t code) {
  char buffer[16];
  // The unsigned cast makes negative codes print as their 32-bit pattern, e.g. -1 gives
  // 0xffffffff, which fits the buffer.
  std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<uint32_t>(code));
  return buffer;
}

}  // namespace Utils
}  // namespace RIDAVIZ
