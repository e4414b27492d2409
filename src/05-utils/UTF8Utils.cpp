/*
 * Checks that a byte string is well-formed UTF-8 by decoding each multibyte sequence. It also
 * passes a path through unchanged once that check succeeds, and throws otherwise.
 */
#include "UTF8Utils.h"

#include "CLIException.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {
namespace Platform {

bool isValidUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    int length;
    unsigned int minimum;
    unsigned int value;
    // A continuation byte (10xxxxxx) or a lead byte of 0xF8 and above matches no branch and fails
    // at once.
    if ((lead & 0xE0) == 0xC0) {
      length = 2, minimum = 0x80, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, minimum = 0x800, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, minimum = 0x10000, value = lead & 0x07;
    } else {
      return false;
    }
    if (end - p < length) return false;
    for (int i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      value = (value << 6) | (p[i] & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF. For example, C0 80 decodes to
    // 0, below the minimum 0x80, and ED A0 80 decodes to 0xD800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    p += length;
  }
  return true;
}

std::string utf8ToPath(const std::string& text) {
  CLI_TRACE_SCOPE();
  if (!isValidUtf8(text)) {
    CLI_THROW(Utils::ErrorCode::kUnexpected, "Path is not valid UTF-8");
  }
  return text;
}

}  // namespace Platform
}  // namespace Client
}  // namespace RIDAVIZ
