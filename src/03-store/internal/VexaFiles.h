#pragma once

#include <cstddef>
#include <string>

#include "PosixIO.h"

// File operations of the store engine on top of PosixIO. Failures throw DaxoException with the
// path and the cause; none of them counts as damage.
namespace Vexa {
namespace Files {

// The whole content of the regular file directory/name of at most `maxSize` bytes. A link, a
// directory, a FIFO or a device there is refused without blocking.
std::string readRegularFile(const std::string& directory, const std::string& name, std::size_t maxSize);
// The same, into a buffer that the read fills without a pass in user space.
PosixIO::FileBytes readRegularBytes(const std::string& directory, const std::string& name,
                                    std::size_t maxSize);

// Replaces directory/name with `bytes` (mode 0600) so that a crash leaves the old or the new
// content; see PosixIO::replaceFile.
void writeAtomically(const std::string& directory, const std::string& name, const std::string& bytes);

// What is at a path, without following a link.
enum class Kind { Missing, Regular, Other };
Kind kindOf(const std::string& path);

// Removes what writeAtomically left behind for `name` in a process that died mid-write. Only the
// holder of the store lock may call it.
void removeTemporaries(const std::string& directory, const std::string& name);

}  // namespace Files
}  // namespace Vexa
