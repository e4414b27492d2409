#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "PosixIO.h"

// Store files read and written a bounded chunk at a time, so that copying, comparing or writing a
// file costs no memory that grows with it. Failures throw DaxoException with the path and the
// cause; none of them counts as damage.
namespace Vexa {
namespace FileStream {

// The most a read or a buffered write holds at once.
constexpr std::size_t kChunkSize = std::size_t{1} << 20;

// Passes the regular file at `path` (at most `maxSize` bytes; a link, a directory, a FIFO or a
// device is refused without blocking) to `take` in chunks of at most kChunkSize bytes, in order.
void read(const std::string& path, std::size_t maxSize, const std::function<void(std::string_view)>& take);

// Throws as read() would when the file at `path` cannot be read; reads nothing.
void check(const std::string& path, std::size_t maxSize);

// Whether the regular file at `path` holds exactly `bytes`. Throws when it cannot be read.
bool holds(const std::string& path, std::string_view bytes, std::size_t maxSize);
// Whether both regular files can be read and hold the same bytes; false when either cannot.
bool sameFiles(const std::string& a, const std::string& b, std::size_t maxSize);

// A new file written beside its target under the name "." + name + "." + six characters (the
// temporary name Files::census clears after a killed run), mode 0600, then synced and
// renamed over the target; until then the target is untouched. The temporary file is removed
// when the writer goes without having been renamed.
class Writer {
 public:
  Writer(std::string directory, std::string name);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Appends bytes; a buffer of at most kChunkSize bytes collects small writes.
  void write(std::string_view bytes);
  // Room for `size` bytes at the end of the buffer (at most kChunkSize), to be filled by the
  // caller before the next call: the buffer is written out first when it lacks the room.
  char* reserve(std::size_t size);
  // Writes out the buffer, syncs and closes the file; returns the temporary path, which the caller
  // now owns (renames into place or unlinks).
  std::string finish();
  // finish(), then the rename over the target and the sync of the directory. A failure before the
  // rename throws and leaves the target as it was. With `trueToRename`, once the rename is done the
  // new file is the target's whatever follows: a failed sync of the directory is retried once,
  // then passed to Vexa::warn; without it, that failure throws.
  void replace(bool trueToRename);

 private:
  void _flush();
  [[noreturn]] void _fail(int error);

  std::string _directory;
  std::string _name;
  std::string _temporary;
  PosixIO::FileDescriptor _fd;
  std::string _buffer;
};

// Replaces directory/name with a copy of `bytes` written in chunks (Writer::replace).
void replaceFile(const std::string& directory, const std::string& name, std::string_view bytes,
                 bool trueToRename);

}  // namespace FileStream
}  // namespace Vexa
