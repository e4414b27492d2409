#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace RIDAVIZ {
namespace Client {
namespace Platform {

// The code point of the well-formed UTF-8 sequence that begins at `at` (its length in `length`),
// or -1 with `length` 1 where none begins: a stray continuation byte, a lead byte C0, C1 or F5-FF,
// a cut sequence, an overlong form, a surrogate or a value past U+10FFFF.
int32_t decodeUtf8At(std::string_view text, std::size_t at, std::size_t& length);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(const std::string& text);

// A UTF-8 text as a file system path. Paths are UTF-8 here, so the text passes unchanged once it
// is known to be valid; throws CLIException 0x1000002 when it is not.
std::string utf8ToPath(const std::string& text);

}  // namespace Platform
}  // namespace Client
}  // namespace RIDAVIZ
