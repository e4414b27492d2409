#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The content files (daxo.vbx) whose every record this process authenticated: after reading a
// whole store, after writing one, and after a verification. A backup copies only such content,
// and a backup holding such content is known to verify without decrypting it again. Kept by the
// SHA-256 of the bytes, for the life of the process.
namespace Vexa {

void noteVerified(std::string_view content);
// Whether the content file at `path`, read a chunk at a time, is such content. Throws DaxoException
// when it cannot be read.
bool fileWasVerified(const std::string& path, std::size_t maxSize);

}  // namespace Vexa
