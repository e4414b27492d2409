#pragma once

#include <cstddef>
#include <map>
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
// content: the store's one atomic writer (FileStream::Writer) with the bytes at hand.
void writeAtomically(const std::string& directory, const std::string& name, const std::string& bytes);

// What is at a path, without following a link.
enum class Kind { Missing, Regular, Other };
Kind kindOf(const std::string& path);

// The store's file set in one directory (the store directory or its backup): the four store files,
// the lockbox flag and the marks the life cycle leaves beside them, as one listing found them.
struct Census {
  std::map<std::string, Kind> found;  // the names of the set that are there, by kind
  bool setAside = false;              // a set of damaged files is kept there
  Kind of(const std::string& name) const;
  // How many of the four store files are regular files.
  std::size_t storeFiles() const;
};
// Lists `directory` once. With `clean` (only the holder of the store lock), the temporary files of
// the set's names that a killed run left are removed on the way.
Census census(const std::string& directory, bool clean);

}  // namespace Files
}  // namespace Vexa
