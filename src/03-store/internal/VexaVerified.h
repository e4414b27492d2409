#pragma once

#include <string_view>

// The content files (daxo.vbx) whose every record this process authenticated: after reading a
// whole store, after writing one, and after a verification. A backup copies only such content,
// and a backup holding such content is known to verify without decrypting it again. Kept by the
// SHA-256 of the bytes, for the life of the process.
namespace Vexa {

void noteVerified(std::string_view content);
bool wasVerified(std::string_view content);
// Forgets everything (tests).
void forgetVerified();

}  // namespace Vexa
