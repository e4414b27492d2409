/*
 * Routes file system calls through one process-wide FileSystem object so that another
 * implementation can stand in for the C library. current() returns the object installed by the
 * innermost live Replacement, or the PosixFileSystem singleton when none is installed. A
 * Replacement swaps its object into the shared atomic pointer and, when destroyed, puts back the
 * pointer it displaced, so replacements nest and end in reverse order of creation. Each
 * PosixFileSystem method passes its arguments to the C library call of the same name and returns
 * that call's result, leaving errno as the call set it.
 */
#include "FileSystem.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>

#include "PosixFileSystem.h"

namespace {

// The installed replacement; null sends every call to the PosixFileSystem singleton.
std::atomic<FileSystem*> inUse{nullptr};

}  // namespace

FileSystem::~FileSystem() = default;

FileSystem& FileSystem::posix() {
  // Never destroyed: exit hooks and signal handlers may still remove a file.
  static PosixFileSystem* const instance = new PosixFileSystem();
  return *instance;
}

FileSystem& FileSystem::current() {
  // Acquire pairs with the release stores in Replacement, so the replacing object's setup is
  // visible before it is used.
  FileSystem* replacement = inUse.load(std::memory_order_acquire);
  return replacement != nullptr ? *replacement : posix();
}

// The exchange installs the replacement and captures what it displaced in one atomic step.
FileSystem::Replacement::Replacement(FileSystem& replacement)
    : _previous(inUse.exchange(&replacement, std::memory_order_acq_rel)) {}

// Stores back the pointer displaced at construction, so with nested replacements the outer one is
// current again once the inner one ends.
FileSystem::Replacement::~Replacement() { inUse.store(_previous, std::memory_order_release); }

// open reads mode only when flags create a file, as with O_CREAT or O_TMPFILE.
int PosixFileSystem::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int PosixFileSystem::openat(int directory, const char* path, int flags, mode_t mode) {
  return ::openat(directory, path, flags, mode);
}

// mkostemp rewrites the trailing XXXXXX of pattern in place with the name of the file it created.
int PosixFileSystem::mkostemp(char* pattern, int flags) { return ::mkostemp(pattern, flags); }

int PosixFileSystem::close(int fd) { return ::close(fd); }

ssize_t PosixFileSystem::read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }

ssize_t PosixFileSystem::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

int PosixFileSystem::fsync(int fd) { return ::fsync(fd); }

int PosixFileSystem::fstat(int fd, struct stat* info) { return ::fstat(fd, info); }

int PosixFileSystem::stat(const char* path, struct stat* info) { return ::stat(path, info); }

int PosixFileSystem::lstat(const char* path, struct stat* info) { return ::lstat(path, info); }

int PosixFileSystem::fstatat(int directory, const char* path, struct stat* info, int flags) {
  return ::fstatat(directory, path, info, flags);
}

int PosixFileSystem::statvfs(const char* path, struct statvfs* info) { return ::statvfs(path, info); }

int PosixFileSystem::fcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }

int PosixFileSystem::flock(int fd, int operation) { return ::flock(fd, operation); }

int PosixFileSystem::dup2(int fd, int target) { return ::dup2(fd, target); }

int PosixFileSystem::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int PosixFileSystem::chmod(const char* path, mode_t mode) { return ::chmod(path, mode); }

int PosixFileSystem::access(const char* path, int mode) { return ::access(path, mode); }

int PosixFileSystem::rename(const char* from, const char* to) { return ::rename(from, to); }

int PosixFileSystem::renameat2(int fromDirectory, const char* from, int toDirectory, const char* to,
                               unsigned int flags) {
  return ::renameat2(fromDirectory, from, toDirectory, to, flags);
}

int PosixFileSystem::link(const char* from, const char* to) { return ::link(from, to); }

int PosixFileSystem::linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
  return ::linkat(fromDirectory, from, toDirectory, to, flags);
}

int PosixFileSystem::unlink(const char* path) { return ::unlink(path); }

int PosixFileSystem::unlinkat(int directory, const char* path, int flags) {
  return ::unlinkat(directory, path, flags);
}

int PosixFileSystem::rmdir(const char* path) { return ::rmdir(path); }

int PosixFileSystem::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }

ssize_t PosixFileSystem::readlink(const char* path, char* buffer, std::size_t size) {
  return ::readlink(path, buffer, size);
}

char* PosixFileSystem::realpath(const char* path, char* resolved) { return ::realpath(path, resolved); }

DIR* PosixFileSystem::opendir(const char* path) { return ::opendir(path); }

// The returned entry lives in storage that the next readdir on the same stream may overwrite.
struct dirent* PosixFileSystem::readdir(DIR* directory) {
  return ::readdir(directory);
}

int PosixFileSystem::closedir(DIR* directory) { return ::closedir(directory); }

// getrandom may return fewer bytes than asked; the count is passed back unchanged.
ssize_t PosixFileSystem::getrandom(void* buffer, std::size_t size, unsigned int flags) {
  return ::getrandom(buffer, size, flags);
}
