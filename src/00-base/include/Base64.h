#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Encoding {

// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks).
std::string encodeBase64(std::string_view bytes);

// The bytes of a Base64 text, or nothing when the text is not canonical Base64: every character
// from the alphabet, the length a multiple of four, "=" only as one or two final padding
// characters, and the unused bits of the last group zero. White space is not skipped.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace Encoding
