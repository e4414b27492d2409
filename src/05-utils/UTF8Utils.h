#pragma once

#include <string>

namespace RIDAVIZ {
namespace Client {
namespace Platform {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(const std::string& text);

// A UTF-8 text as a file system path. Paths are UTF-8 here, so the text passes unchanged once it
// is known to be valid; throws CLIException 0x1000002 when it is not.
std::string utf8ToPath(const std::string& text);

}  // namespace Platform
}  // namespace Client
}  // namespace RIDAVIZ
