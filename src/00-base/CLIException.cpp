/*
 * Builds the client's exception. The trace message is passed to runtime_error, so what() and
 * getMessage() return the same text. Error codes are formatted in the form used in every text.
 */
#include "CLIException.h"

#include <cstdio>

namespace RIDAVIZ {
namespace Utils {

CLIException::CLIException(const std::string& traceMessage, int32_t errorCode, const std::string& firstDetail,
                           const std::string& secondDetail)
    : std::runtime_error(traceMessage),
      code(errorCode),
      message(traceMessage),
      detail1(firstDetail),
      detail2(secondDetail) {}

CLIException::~CLIException() = default;

std::string formatErrorCode(int32_t code) {
  char buffer[16];
  // The cast to uint32_t prints a negative code as its two's-complement bits, so -1 gives
  // 0xffffffff. The longest result, ten characters, fits the 16-byte buffer.
  std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<uint32_t>(code));
  return buffer;
}

}  // namespace Utils
}  // namespace RIDAVIZ
