/*
 * Validates and decodes UTF-8 one sequence at a time. decodeUtf8At decodes a single code point and
 * its length; isValidUtf8 walks a text with it, and utf8ToPath passes valid text through unchanged
 * and throws otherwise.
 */
#include "UTF8Utils.h"

#include "CLIException.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {
namespace Platform {

int32_t decodeUtf8At(std::string_view text, std::size_t at, std::size_t& length) {
  length = 1;
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return lead;
  std::size_t size;
  uint32_t minimum;
  if (lead >= 0xc2 && lead <= 0xdf) {
    size = 2, minimum = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    size = 3, minimum = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    size = 4, minimum = 0x10000;
  } else {
    return -1;
  }
  // Needs at < text.size(); fewer bytes left than the lead promises means a cut sequence.
  if (text.size() - at < size) return -1;
  // Keeps the payload bits of the lead: mask 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
  uint32_t value = lead & (0x7fu >> size);
  for (std::size_t i = 1; i < size; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0) != 0x80) return -1;
    value = (value << 6) | (next & 0x3fu);
  }
  // Rejects overlong forms: E0 80 80 decodes to 0, below the minimum 0x800.
  if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return -1;
  // Only a success sets length above 1, so callers always advance.
  length = size;
  return static_cast<int32_t>(value);
}

bool isValidUtf8(const std::string& text) {
  for (std::size_t at = 0, length = 1; at < text.size(); at += length) {
    if (decodeUtf8At(text, at, length) < 0) return false;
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
