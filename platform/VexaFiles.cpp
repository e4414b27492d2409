/*
 * Performs the file work of the store: a bounded read that accepts only a regular file, an atomic
 * replace built from a temporary file, fsync and rename, an existence test, and removal of
 * temporaries left by an interrupted replace. Descriptor closes its fd on every exit path, and
 * fail turns an errno into an exception that names the path. Every temporary name begins with
 * kTemporaryPrefix, which is how removeTemporaries finds them.
 */
#include "VexaFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "DaxoExceptions.h"
#include "PosixIO.h"

namespace Vexa {
namespace Files {

namespace {

using Daxo::EXCEPTIONS::DaxoException;

// Temporary files start with this; store files never do.
constexpr char kTemporaryPrefix[] = ".vexa-tmp-";

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw DaxoException(what + " " + path + ": " + std::strerror(error));
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : _fd(fd) {}
  ~Descriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return _fd; }
  // Closes now and reports the result.
  int close() {
    int rc = ::close(_fd);
    // Marked closed even when close failed, so the destructor never closes the same number again.
    _fd = -1;
    return rc;
  }

 private:
  int _fd;
};

void syncDirectory(const std::string& directory) {
  Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail("Cannot open directory", directory, errno);
  // EINVAL is tolerated because some file systems cannot fsync a directory and report it that way.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) fail("Cannot sync directory", directory, errno);
}

}  // namespace

std::string readRegularFile(const std::string& path, std::size_t maxSize) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; O_NOFOLLOW makes it fail
  // on a symbolic link in the last path component.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) fail("Cannot open", path, errno);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) fail("Cannot stat", path, errno);
  if (!S_ISREG(info.st_mode)) throw DaxoException("Not a regular file: " + path);
  // The size is checked before reading; the loop checks again because the file can grow after
  // fstat.
  if (static_cast<unsigned long long>(info.st_size) > maxSize) throw DaxoException("File too large: " + path);
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      fail("Cannot read", path, errno);
    }
    if (count == 0) break;
    if (content.size() + static_cast<std::size_t>(count) > maxSize)
      throw DaxoException("File too large: " + path);
    content.append(buffer, static_cast<std::size_t>(count));
  }
  return content;
}

void writeAtomically(const std::string& directory, const std::string& name, const std::string& bytes) {
  std::string target = directory + "/" + name;
  std::string temporary = directory + "/" + kTemporaryPrefix + name + ".XXXXXX";
  std::vector<char> pattern(temporary.begin(), temporary.end());
  pattern.push_back('\0');
  // mkostemp replaces the six X's and creates the file exclusively, so no existing file is reused.
  Descriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));  // mode 0600
  if (fd.get() < 0) fail("Cannot create a temporary file for", target, errno);
  // mkostemp filled the X's in place, and rename and unlink need the real name.
  temporary = pattern.data();
  int error = 0;
  // errno is saved at once, before close can change it; of several failures, the first one is
  // reported.
  if (!PosixIO::writeAll(fd.get(), bytes.data(), bytes.size()) || ::fsync(fd.get()) != 0) error = errno;
  if (fd.close() != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  // On failure the temporary is removed and the target keeps its old content, since only the
  // rename touches it.
  if (error != 0) {
    ::unlink(temporary.c_str());
    fail("Cannot write", target, error);
  }
  // Syncing the directory makes the rename itself durable; without it, a crash could bring back
  // the old entry.
  syncDirectory(directory);
}

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

void removeTemporaries(const std::string& directory) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> stale;
  while (struct dirent* entry = ::readdir(listing)) {
    // sizeof counts the terminating NUL, hence the -1, so only the prefix is compared.
    if (std::strncmp(entry->d_name, kTemporaryPrefix, sizeof kTemporaryPrefix - 1) == 0) {
      stale.push_back(directory + "/" + entry->d_name);
    }
  }
  ::closedir(listing);
  // Names are collected first and unlinked after closedir, so the directory is not changed while
  // it is read; unlink failures are ignored.
  for (const std::string& path : stale) ::unlink(path.c_str());
}

}  // namespace Files
}  // namespace Vexa
