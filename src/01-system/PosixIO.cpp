/*
 * Wraps the POSIX file calls the program needs, routing each through FileSystem::current() so an
 * installed replacement sees every call. Functions return 0, an errno value, or the module's own
 * codes kTooLarge, kNotRegular and kNotPrivate, and they repeat EINTR-interrupted calls through
 * retryOnInterrupt. Descriptors are held by FileDescriptor, whose reset closes any descriptor held
 * before. On top of the plain wrappers sit bounded reads of regular files, file replacement by
 * temporary, fsync, rename and directory sync, private directories and own output files judged by
 * Trust, unnamed O_TMPFILE files named through /proc/self/fd, and recursive removal.
 */
#include "PosixIO.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

#include "FileSystem.h"
#include "RetryOnInterrupt.h"
#include "Trust.h"

namespace PosixIO {

namespace {

// Looked up on every call, so a Replacement installed later applies from the next call on.
FileSystem& files() { return FileSystem::current(); }

}  // namespace

// Takes over other's descriptor and closes the one this object held; other is left holding none.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int FileDescriptor::release() {
  int fd = _fd;
  _fd = -1;
  return fd;
}

void FileDescriptor::reset(int fd) {
  // A negative value means no descriptor is held; a failure of this close is not reported.
  if (_fd >= 0) files().close(_fd);
  _fd = fd;
}

// The descriptor is released before it is closed, so the object holds none afterwards even when
// close fails; returns close's errno value, or 0.
int FileDescriptor::close() {
  if (_fd < 0) return 0;
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  int rc = files().close(release());
  return rc == 0 ? 0 : errno;
}

// Opening with O_NONBLOCK keeps a FIFO from blocking the open; the flag is then cleared so later
// reads and writes block as usual. out changes only when every step succeeds.
int openNonBlocking(const std::string& path, int flags, FileDescriptor& out, int directory, mode_t mode) {
  int fd = retryOnInterrupt(
      [&] { return files().openat(directory, path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode); });
  if (fd < 0) return errno;
  FileDescriptor owned(fd);
  int current = files().fcntl(fd, F_GETFL, 0);
  if (current == -1 || files().fcntl(fd, F_SETFL, current & ~O_NONBLOCK) == -1) return errno;
  out = std::move(owned);
  return 0;
}

int openFile(const std::string& path, int flags, FileDescriptor& out, mode_t mode) {
  int fd = retryOnInterrupt([&] { return files().open(path.c_str(), flags, mode); });
  if (fd < 0) return errno;
  out.reset(fd);
  return 0;
}

// Repeats write until every byte is out, since write may take only part of the data. On failure
// *written still counts the bytes that did go out, and a size of 0 makes no call at all.
int writeAll(int fd, const char* data, std::size_t size, std::size_t* written) {
  if (written != nullptr) *written = 0;
  while (size > 0) {
    ssize_t count = retryOnInterrupt([&] { return files().write(fd, data, size); });
    if (count < 0) return errno;
    data += count;
    size -= static_cast<std::size_t>(count);
    if (written != nullptr) *written += static_cast<std::size_t>(count);
  }
  return 0;
}

int readSome(int fd, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  ssize_t count = retryOnInterrupt([&] { return files().read(fd, buffer, size); });
  if (count < 0) return errno;
  got = static_cast<std::size_t>(count);
  return 0;
}

int readAll(int fd, std::size_t maxSize, std::string& out) {
  out.clear();
  char buffer[65536];
  for (;;) {
    ssize_t count = retryOnInterrupt([&] { return files().read(fd, buffer, sizeof buffer); });
    if (count < 0) return errno;
    if (count == 0) return 0;
    // out.size() never exceeds maxSize, so the subtraction cannot wrap. With maxSize 100, 90 bytes
    // read and a chunk of 20, the test 20 > 10 gives kTooLarge, and out keeps the 90 bytes.
    if (static_cast<std::size_t>(count) > maxSize - out.size()) return kTooLarge;
    out.append(buffer, static_cast<std::size_t>(count));
  }
}

int openRegularFile(const std::string& path, std::size_t maxSize, bool followLink, int directory,
                    FileDescriptor& fd, std::size_t& size, struct stat* opened) {
  // O_NONBLOCK keeps a FIFO or a device from blocking the open. It stays set: it changes nothing
  // for a regular file, the only kind read, and clearing it would cost two calls per file.
  int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  // O_NOFOLLOW makes a final symbolic link fail the open instead of being read through.
  int raw = retryOnInterrupt([&] { return files().openat(directory, path.c_str(), flags, 0); });
  if (raw < 0) return errno;
  fd.reset(raw);
  struct stat info;
  if (files().fstat(fd.get(), &info) != 0) return errno;
  // On kNotRegular and kTooLarge, fd is already open and stays with the caller.
  if (!S_ISREG(info.st_mode)) return kNotRegular;
  if (static_cast<unsigned long long>(info.st_size) > maxSize) return kTooLarge;
  // This is the size at the open; the file may still change, so the readers bound what they
  // actually read.
  size = static_cast<std::size_t>(info.st_size);
  if (opened != nullptr) *opened = info;
  return 0;
}

int readRegularFile(const std::string& path, std::size_t maxSize, std::string& out, bool followLink,
                    int directory, struct stat* opened) {
  FileDescriptor fd;
  std::size_t size = 0;
  if (int error = openRegularFile(path, maxSize, followLink, directory, fd, size, opened)) return error;
  // Only a hint: readAll checks maxSize against the bytes actually read.
  out.reserve(size);
  return readAll(fd.get(), maxSize, out);
}

FileBytes::FileBytes(std::string_view bytes) : _data(new char[bytes.size()]), _size(bytes.size()) {
  std::memcpy(_data.get(), bytes.data(), bytes.size());
}

int readRegularFile(const std::string& path, std::size_t maxSize, FileBytes& out, bool followLink,
                    int directory) {
  FileDescriptor fd;
  std::size_t size = 0;
  if (int error = openRegularFile(path, maxSize, followLink, directory, fd, size)) return error;
  // One byte more than the file held at the open, so that a file that grew since is seen.
  std::size_t capacity = size + 1;
  std::unique_ptr<char[]> data(new char[capacity]);
  std::size_t filled = 0;
  for (;;) {
    if (filled == capacity) {
      if (capacity > maxSize) return kTooLarge;
      // Doubles the buffer but never beyond maxSize + 1. With size 10 and maxSize 100 the capacity
      // goes 11, 22, 44, 88, then 101, and filling all 101 bytes proves the file too large.
      const std::size_t larger = capacity > maxSize / 2 ? maxSize + 1 : 2 * capacity;
      std::unique_ptr<char[]> grown(new char[larger]);
      std::memcpy(grown.get(), data.get(), filled);
      data = std::move(grown);
      capacity = larger;
    }
    ssize_t count =
        retryOnInterrupt([&] { return files().read(fd.get(), data.get() + filled, capacity - filled); });
    if (count < 0) return errno;
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (filled > maxSize) return kTooLarge;
  out._data = std::move(data);
  out._size = filled;
  return 0;
}

// Fsyncs the directory itself so that entries created or renamed in it survive a crash.
int syncDirectory(const std::string& directory) {
  FileDescriptor fd(retryOnInterrupt(
      [&] { return files().open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); }));
  if (!fd.valid()) return errno;
  // Some file systems cannot sync a directory; their renames are then as durable as they get.
  if (files().fsync(fd.get()) != 0 && errno != EINVAL) return errno;
  return 0;
}

int syncFile(int fd) {
  return retryOnInterrupt([&] { return files().fsync(fd); }) != 0 ? errno : 0;
}

int writeTemporaryFile(const std::string& directory, const std::string& name, const std::string& bytes,
                       std::string& temporary, mode_t mode) {
  // The temporary is a hidden sibling, "dir/.name.XXXXXX", in the same directory, so a later
  // rename stays within one file system.
  std::string pattern = directory + "/." + name + ".XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  FileDescriptor fd(files().mkostemp(path.data(), O_CLOEXEC));  // O_CREAT | O_EXCL, mode 0600
  if (!fd.valid()) return errno;
  // mkostemp already creates the file with mode 0600, so fchmod runs only for another mode.
  int error = mode == 0600 || files().fchmod(fd.get(), mode) == 0 ? 0 : errno;
  if (error == 0) error = writeAll(fd.get(), bytes.data(), bytes.size());
  if (error == 0 && retryOnInterrupt([&] { return files().fsync(fd.get()); }) != 0) error = errno;
  // The close always happens; its error counts only when nothing failed before it.
  int closed = fd.close();
  if (error == 0) error = closed;
  // On any failure the temporary is unlinked and temporary is left unchanged; on success the file
  // is kept for the caller to rename.
  if (error != 0) {
    files().unlink(path.data());
    return error;
  }
  temporary = path.data();
  return 0;
}

int replaceFile(const std::string& directory, const std::string& name, const std::string& bytes,
                mode_t mode) {
  std::string temporary;
  if (int error = writeTemporaryFile(directory, name, bytes, temporary, mode)) return error;
  std::string target = directory + "/" + name;
  // rename replaces the target in one step, so readers see either the old or the new bytes, never
  // a mix.
  if (files().rename(temporary.c_str(), target.c_str()) != 0) {
    int error = errno;
    files().unlink(temporary.c_str());
    return error;
  }
  // A failure here is reported even though the target already holds the new bytes.
  return syncDirectory(directory);
}

// O_CREAT | O_EXCL fails with EEXIST for anything already at path, a symbolic link included; the
// file is created empty and closed at once.
int createExclusive(const std::string& path) {
  FileDescriptor fd;
  if (int error = openNonBlocking(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, fd, AT_FDCWD, 0600))
    return error;
  return fd.close();
}

namespace {

int makeMissingDirectories(const std::string& path) {
  struct stat info;
  // An existing path is accepted as it is, with its mode untouched, as long as it is a directory.
  if (files().stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  std::string::size_type slash = path.find_last_of('/');
  // Missing parents are made first, and slash > 0 keeps "/x" from recursing on an empty path. For
  // "a/b/c" with only "a" present, "a/b" is made before "a/b/c".
  if (slash != std::string::npos && slash > 0) {
    if (int error = makeMissingDirectories(path.substr(0, slash))) return error;
  }
  if (files().mkdir(path.c_str(), 0700) != 0) {
    // EEXIST means the entry appeared after the stat; it is accepted only if it is a directory.
    if (errno != EEXIST) return errno;
    if (files().stat(path.c_str(), &info) != 0) return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  }
  // mkdir applies the umask, which can only narrow 0700; set it all the same for a umask of 0.
  return files().chmod(path.c_str(), 0700) == 0 ? 0 : errno;
}

}  // namespace

int makePrivateDirectories(const std::string& path, std::string* refused) {
  // The nearest entry that exists decides whether anything may be created below it (a link there is
  // judged by the directory it leads to): one of another user (a home the run was only pointed at)
  // gets nothing of this user's.
  std::string existing = path;
  struct stat info;
  // Walks up one component at a time with lstat. For "/home/u/.cache/app" with only "/home/u"
  // present, existing becomes "/home/u". A path without a slash ends at ".", and "." or "/" end
  // the walk without being checked here.
  while (files().lstat(existing.c_str(), &info) != 0) {
    if (errno != ENOENT) return errno;
    const std::string::size_type slash = existing.find_last_of('/');
    existing = slash == std::string::npos ? "." : slash == 0 ? "/" : existing.substr(0, slash);
    if (existing == "." || existing == "/") break;
  }
  // When path itself exists nothing is judged, and makeMissingDirectories only checks that it is a
  // directory.
  if (existing != path) {
    if (files().stat(existing.c_str(), &info) != 0) return errno;
    const Trust::Verdict verdict = Trust::judge(info, Trust::Use::kCreateBelow, Trust::effectiveUser());
    if (!verdict.trusted) {
      if (refused != nullptr) *refused = existing + " " + verdict.reason;
      return kNotPrivate;
    }
  }
  return makeMissingDirectories(path);
}

int openOwnAppendFile(const std::string& path, FileDescriptor& out, std::string* reason) {
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY;
  // These two names are opened following links and without the ownership judgement that other
  // paths get.
  if (path == "/dev/stdout" || path == "/dev/stderr") return openNonBlocking(path, flags, out);
  FileDescriptor fd;
  if (int error = openNonBlocking(path, flags | O_NOFOLLOW, fd, AT_FDCWD, 0600)) {
    // The open's error alone does not say what is there (a link gives ELOOP, but a protected
    // directory refuses another user's file or link with EACCES): what is found is judged.
    struct stat info;
    // reason is filled only when something there can be lstat'ed; the open's error is returned
    // either way.
    if (reason != nullptr && files().lstat(path.c_str(), &info) == 0) {
      *reason = Trust::judge(info, Trust::Use::kOwnOutput, Trust::effectiveUser()).reason;
    }
    return error;
  }
  struct stat info;
  if (files().fstat(fd.get(), &info) != 0) return errno;
  // Passing the descriptor lets Trust tell a terminal from other character devices through isatty.
  Trust::Verdict verdict = Trust::judge(info, Trust::Use::kOwnOutput, Trust::effectiveUser(), fd.get());
  if (!verdict.trusted) {
    if (reason != nullptr) *reason = std::move(verdict.reason);
    return kNotPrivate;
  }
  // An existing regular file readable by group or others is narrowed to 0600; files created here
  // already start at 0600.
  if (S_ISREG(info.st_mode) && (info.st_mode & (S_IRGRP | S_IROTH)) != 0 &&
      files().fchmod(fd.get(), 0600) != 0)
    return errno;
  out = std::move(fd);
  return 0;
}

// The file has no name until linkUnnamedFile gives it one; EOPNOTSUPP tells the caller that this
// way of creating it is not available.
int openUnnamedFile(const std::string& directory, mode_t mode, FileDescriptor& out) {
  // The name is given through /proc/self/fd (linkat with AT_EMPTY_PATH needs a capability).
  if (files().access("/proc/self/fd", X_OK) != 0) return EOPNOTSUPP;
  int fd = retryOnInterrupt(
      [&] { return files().open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode); });
  if (fd < 0) {
    // A kernel that knows no O_TMPFILE sees only O_DIRECTORY and refuses to write a directory.
    return errno == EISDIR ? EOPNOTSUPP : errno;
  }
  out.reset(fd);
  return 0;
}

int linkUnnamedFile(int fd, const std::string& directory, const std::string& prefix, std::string& name) {
  // Six characters from these 62 (the array size less its terminating NUL) give 62^6 names; each
  // EEXIST draws new ones, up to 100 times.
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  char source[64];
  std::snprintf(source, sizeof source, "/proc/self/fd/%d", fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    // Any result other than six bytes ends the call with errno.
    if (retryOnInterrupt([&] { return files().getrandom(random, sizeof random, 0); }) !=
        static_cast<ssize_t>(sizeof random))
      return errno;
    std::string candidate = directory;
    candidate.append("/").append(prefix);
    for (unsigned char byte : random) candidate += kLetters[byte % (sizeof kLetters - 1)];
    // Linking /proc/self/fd/N with AT_SYMLINK_FOLLOW links the open file itself rather than the
    // /proc link; name receives the full path.
    if (files().linkat(AT_FDCWD, source, AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      name = candidate;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int openDirectory(const std::string& path, FileDescriptor& out) {
  int fd =
      retryOnInterrupt([&] { return files().open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) return errno;
  out.reset(fd);
  return 0;
}

int statusAt(int directory, const std::string& name, struct stat& out) {
  return files().fstatat(directory, name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

std::string kindName(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return "a regular file";
  if (S_ISLNK(info.st_mode)) return "a symbolic link";
  if (S_ISDIR(info.st_mode)) return "a directory";
  if (S_ISFIFO(info.st_mode)) return "a FIFO";
  if (S_ISCHR(info.st_mode)) return "a character device";
  if (S_ISBLK(info.st_mode)) return "a block device";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  return "no regular file";
}

// Same as openUnnamedFile, but the directory is given as a descriptor and "." names it.
int openUnnamedFileAt(int directory, mode_t mode, FileDescriptor& out) {
  if (files().access("/proc/self/fd", X_OK) != 0) return EOPNOTSUPP;
  int fd = retryOnInterrupt(
      [&] { return files().openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode); });
  if (fd < 0) return errno == EISDIR ? EOPNOTSUPP : errno;
  out.reset(fd);
  return 0;
}

namespace {

// `prefix` followed by six random letters or digits.
int randomName(const std::string& prefix, std::string& name) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6];
  if (retryOnInterrupt([&] { return files().getrandom(random, sizeof random, 0); }) !=
      static_cast<ssize_t>(sizeof random))
    return errno;
  name = prefix;
  for (unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
  return 0;
}

}  // namespace

// Unlike linkUnnamedFile, name receives only the entry name relative to directory, not a full
// path.
int linkUnnamedFileAt(int fd, int directory, const std::string& prefix, std::string& name) {
  char source[64];
  std::snprintf(source, sizeof source, "/proc/self/fd/%d", fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate;
    if (int error = randomName(prefix, candidate)) return error;
    if (files().linkat(AT_FDCWD, source, directory, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      name = candidate;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int createUniqueFileAt(int directory, const std::string& prefix, std::string& name, FileDescriptor& out) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate;
    if (int error = randomName(prefix, candidate)) return error;
    // O_EXCL with O_NOFOLLOW makes any existing entry, a link included, count as taken, so the
    // loop retries under a new name.
    const int fd = retryOnInterrupt([&] {
      return files().openat(directory, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
    });
    if (fd >= 0) {
      out.reset(fd);
      name = candidate;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int renameAt(int directory, const std::string& from, const std::string& to) {
  return files().renameat2(directory, from.c_str(), directory, to.c_str(), 0) == 0 ? 0 : errno;
}

int removeAt(int directory, const std::string& name) {
  return files().unlinkat(directory, name.c_str(), 0) == 0 ? 0 : errno;
}

int removePath(const std::string& path) {
  // A missing path counts as removed. unlink on a directory fails with EISDIR on Linux or EPERM
  // elsewhere, and rmdir is then tried; a non-empty directory returns rmdir's error.
  if (files().unlink(path.c_str()) == 0) return 0;
  if (errno == ENOENT) return 0;
  if (errno == EISDIR || errno == EPERM) {
    if (files().rmdir(path.c_str()) == 0 || errno == ENOENT) return 0;
  }
  return errno;
}

int renameNoReplace(const std::string& from, const std::string& to) {
  if (files().renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

int removeTree(const std::string& path) {
  struct stat info;
  // Uses lstat, so a link to a directory is unlinked, not descended into; entries that vanish
  // meanwhile count as removed.
  if (files().lstat(path.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(info.st_mode)) {
    std::vector<std::string> names;
    // Children are removed depth first; the first error stops the walk and leaves the rest in
    // place.
    if (int error = listDirectory(path, names)) return error;
    for (const std::string& name : names) {
      std::string child = path;
      child.append("/").append(name);
      if (int error = removeTree(child)) return error;
    }
    return files().rmdir(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  }
  return files().unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

// Unlike removePath, a missing file counts as an error; this is the call the InterruptCleanup
// handler makes.
int removeFile(const char* path) { return files().unlink(path) == 0 ? 0 : errno; }

int renamePath(const std::string& from, const std::string& to) {
  return files().rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int linkPath(const std::string& from, const std::string& to) {
  return files().link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int makeDirectory(const std::string& path, mode_t mode) {
  return files().mkdir(path.c_str(), mode) == 0 ? 0 : errno;
}

int listDirectory(const std::string& path, std::vector<std::pair<std::string, unsigned char>>& entries) {
  entries.clear();
  DIR* listing = files().opendir(path.c_str());
  if (listing == nullptr) return errno;
  int error = 0;
  for (;;) {
    // readdir leaves errno alone at the end of the listing and sets it on a failure.
    errno = 0;
    const struct dirent* entry = files().readdir(listing);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    // "." and ".." are left out; d_type may be DT_UNKNOWN where the file system does not report
    // types.
    if (name != "." && name != "..") entries.emplace_back(name, entry->d_type);
  }
  // The listing is closed on every path, and entries read before a failure are kept.
  files().closedir(listing);
  return error;
}

int listDirectory(const std::string& path, std::vector<std::string>& names) {
  std::vector<std::pair<std::string, unsigned char>> entries;
  const int error = listDirectory(path, entries);
  names.clear();
  for (auto& entry : entries) names.push_back(std::move(entry.first));
  return error;
}

int statusOf(const std::string& path, struct stat& out, bool followLink) {
  const int rc = followLink ? files().stat(path.c_str(), &out) : files().lstat(path.c_str(), &out);
  return rc == 0 ? 0 : errno;
}

int statusOf(int fd, struct stat& out) { return files().fstat(fd, &out) == 0 ? 0 : errno; }

int fileSystemStatus(const std::string& path, struct statvfs& out) {
  return retryOnInterrupt([&] { return files().statvfs(path.c_str(), &out); }) == 0 ? 0 : errno;
}

int readLink(const std::string& path, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = files().readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return errno;
    // A result shorter than the buffer is complete; readlink adds no NUL, so the length bounds the
    // copy. The buffer doubles from 256 until its size passes PATH_MAX.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(length));
      return 0;
    }
    // Filled to the end: the target may be cut short.
    if (buffer.size() > PATH_MAX) return ENAMETOOLONG;
    buffer.resize(buffer.size() * 2);
  }
}

int resolvePath(const std::string& path, std::string& resolved) {
  std::vector<char> buffer(PATH_MAX + 1);
  if (files().realpath(path.c_str(), buffer.data()) == nullptr) return errno;
  resolved = buffer.data();
  return 0;
}

// Blocks until the lock is granted; flock locks belong to the open file description, so duplicated
// descriptors share them.
int lockExclusive(int fd) {
  return retryOnInterrupt([&] { return files().flock(fd, LOCK_EX); }) == 0 ? 0 : errno;
}

int closeDescriptor(int fd) {
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  return files().close(fd) == 0 ? 0 : errno;
}

bool isOpen(int fd) { return files().fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF; }

int duplicateOnto(int fd, int target) {
  return retryOnInterrupt([&] { return files().dup2(fd, target); }) >= 0 ? 0 : errno;
}

int changeMode(int fd, mode_t mode) { return files().fchmod(fd, mode) == 0 ? 0 : errno; }

// pattern must end in XXXXXX. On success it is rewritten with the created name; on failure it is
// left as given.
int createUniqueFile(std::string& pattern, FileDescriptor& out) {
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  const int fd = files().mkostemp(path.data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
  if (fd < 0) return errno;
  out.reset(fd);
  pattern = path.data();
  return 0;
}

std::string describe(int error) { return std::strerror(error); }

}  // namespace PosixIO
