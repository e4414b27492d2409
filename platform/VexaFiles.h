#pragma once

#include <cstddef>
#include <string>

// File operations of the store engine. Failures throw DaxoException with the path and the cause.
namespace Vexa {
namespace Files {

// The whole content of a regular file of at most `maxSize` bytes. Opening never blocks (a FIFO is
// refused, as is a directory, a device or a link).
std::string readRegularFile(const std::string& path, std::size_t maxSize);

// Replaces directory/name with `bytes` so that a crash leaves the old or the new content: a
// temporary file in the same directory (mode 0600), fsync, rename over the name, fsync of the
// directory.
void writeAtomically(const std::string& directory, const std::string& name, const std::string& bytes);

// True when something (of any type) exists at the path.
bool exists(const std::string& path);

// Removes the temporary files that writeAtomically left behind in a process that died mid-write.
// Only the holder of the store lock may call it.
void removeTemporaries(const std::string& directory);

}  // namespace Files
}  // namespace Vexa
