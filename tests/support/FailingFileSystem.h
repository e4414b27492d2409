/*
 * Fault-injection file system for tests. Every override first counts its call per kind, then
 * either reports a scripted failure (sets errno and returns that call's error value) or forwards
 * to FileSystem::posix(). Rules from fail and failFrom pick a range of call numbers per kind.
 * limitWrites shortens each write to exercise short-write handling. The FileSystem::Replacement
 * member installs the object on construction and removes it on destruction.
 */
#pragma once

#include <errno.h>

#include <array>
#include <cstddef>
#include <vector>

#include "FileSystem.h"

namespace RIDAVIZ {
namespace Testing {

// A file system that passes every call to the real one, except the calls a test chose to fail.
// It takes the place of the file system in use while it lives, so that everything above PosixIO
// meets the failures; calls are counted per kind.
class FailingFileSystem : public FileSystem {
 public:
  // One value per intercepted call; Count must stay last because it sizes the per-kind counter
  // array.
  enum class Call {
    Open,
    Openat,
    Mkostemp,
    Close,
    Read,
    Write,
    Fsync,
    Fstat,
    Stat,
    Lstat,
    Statvfs,
    Fcntl,
    Flock,
    Dup2,
    Fchmod,
    Chmod,
    Access,
    Rename,
    Renameat2,
    Link,
    Linkat,
    Unlink,
    Rmdir,
    Mkdir,
    Readlink,
    Realpath,
    Opendir,
    Readdir,
    Closedir,
    Getrandom,
    Fstatat,
    Unlinkat,
    Count
  };

  // Not copyable, since the instance stands in for the installed file system through _inPlace,
  // which is bound to this object.
  FailingFileSystem() = default;
  FailingFileSystem(const FailingFileSystem&) = delete;
  FailingFileSystem& operator=(const FailingFileSystem&) = delete;

  // Calls `first` to `first + times - 1` of `call` (counted from 1) fail with `error`.
  void fail(Call call, int error, unsigned first = 1, unsigned times = 1) {
    // Rules accumulate and are checked in insertion order, so where rules overlap, the earliest
    // added decides the errno; fail(Call::Write, ENOSPC, 3, 2) fails the third and fourth writes.
    _rules.push_back({call, error, first, times});
  }
  // Every call of `call` from the `first` on fails with `error`.
  void failFrom(Call call, int error, unsigned first = 1) { fail(call, error, first, ~0u - first); }
  // Each write passes at most `size` bytes (0: all), as a pipe or a full disk may.
  void limitWrites(std::size_t size) { _writeLimit = size; }

  // Includes failed calls, since pass increments the counter before checking rules.
  unsigned calls(Call call) const { return _calls[index(call)]; }

  int open(const char* path, int flags, mode_t mode) override {
    return pass(Call::Open, -1, [&] { return _real.open(path, flags, mode); });
  }
  int openat(int directory, const char* path, int flags, mode_t mode) override {
    return pass(Call::Openat, -1, [&] { return _real.openat(directory, path, flags, mode); });
  }
  int mkostemp(char* pattern, int flags) override {
    return pass(Call::Mkostemp, -1, [&] { return _real.mkostemp(pattern, flags); });
  }
  // As on Linux, a failed close has closed the descriptor all the same.
  int close(int fd) override {
    // The real close runs before the rule check, so even an injected failure leaves the descriptor
    // closed, as the real call would.
    const int closed = _real.close(fd);
    return pass(Call::Close, -1, [&] { return closed; });
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    return pass(Call::Read, ssize_t{-1}, [&] { return _real.read(fd, buffer, size); });
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    // The size is cut before pass, so the real write sees at most _writeLimit bytes: with a limit
    // of 4, a 10-byte write returns at most 4 and the caller must write the rest.
    if (_writeLimit != 0 && size > _writeLimit) size = _writeLimit;
    return pass(Call::Write, ssize_t{-1}, [&] { return _real.write(fd, data, size); });
  }
  int fsync(int fd) override {
    return pass(Call::Fsync, -1, [&] { return _real.fsync(fd); });
  }
  int fstat(int fd, struct stat* info) override {
    return pass(Call::Fstat, -1, [&] { return _real.fstat(fd, info); });
  }
  int stat(const char* path, struct stat* info) override {
    return pass(Call::Stat, -1, [&] { return _real.stat(path, info); });
  }
  int lstat(const char* path, struct stat* info) override {
    return pass(Call::Lstat, -1, [&] { return _real.lstat(path, info); });
  }
  int statvfs(const char* path, struct statvfs* info) override {
    return pass(Call::Statvfs, -1, [&] { return _real.statvfs(path, info); });
  }
  int fcntl(int fd, int command, int argument) override {
    return pass(Call::Fcntl, -1, [&] { return _real.fcntl(fd, command, argument); });
  }
  int flock(int fd, int operation) override {
    return pass(Call::Flock, -1, [&] { return _real.flock(fd, operation); });
  }
  int dup2(int fd, int target) override {
    return pass(Call::Dup2, -1, [&] { return _real.dup2(fd, target); });
  }
  int fchmod(int fd, mode_t mode) override {
    return pass(Call::Fchmod, -1, [&] { return _real.fchmod(fd, mode); });
  }
  int chmod(const char* path, mode_t mode) override {
    return pass(Call::Chmod, -1, [&] { return _real.chmod(path, mode); });
  }
  int access(const char* path, int mode) override {
    return pass(Call::Access, -1, [&] { return _real.access(path, mode); });
  }
  int rename(const char* from, const char* to) override {
    return pass(Call::Rename, -1, [&] { return _real.rename(from, to); });
  }
  int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to,
                unsigned int flags) override {
    return pass(Call::Renameat2, -1,
                [&] { return _real.renameat2(fromDirectory, from, toDirectory, to, flags); });
  }
  int link(const char* from, const char* to) override {
    return pass(Call::Link, -1, [&] { return _real.link(from, to); });
  }
  int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) override {
    return pass(Call::Linkat, -1, [&] { return _real.linkat(fromDirectory, from, toDirectory, to, flags); });
  }
  int fstatat(int directory, const char* path, struct stat* info, int flags) override {
    return pass(Call::Fstatat, -1, [&] { return _real.fstatat(directory, path, info, flags); });
  }
  int unlinkat(int directory, const char* path, int flags) override {
    return pass(Call::Unlinkat, -1, [&] { return _real.unlinkat(directory, path, flags); });
  }
  int unlink(const char* path) override {
    return pass(Call::Unlink, -1, [&] { return _real.unlink(path); });
  }
  int rmdir(const char* path) override {
    return pass(Call::Rmdir, -1, [&] { return _real.rmdir(path); });
  }
  int mkdir(const char* path, mode_t mode) override {
    return pass(Call::Mkdir, -1, [&] { return _real.mkdir(path, mode); });
  }
  ssize_t readlink(const char* path, char* buffer, std::size_t size) override {
    return pass(Call::Readlink, ssize_t{-1}, [&] { return _real.readlink(path, buffer, size); });
  }
  char* realpath(const char* path, char* resolved) override {
    // Pointer-returning calls report failure as nullptr, so pass gets a typed null as its failure
    // value.
    return pass(Call::Realpath, static_cast<char*>(nullptr), [&] { return _real.realpath(path, resolved); });
  }
  DIR* opendir(const char* path) override {
    return pass(Call::Opendir, static_cast<DIR*>(nullptr), [&] { return _real.opendir(path); });
  }
  struct dirent* readdir(DIR* directory) override {
    return pass(Call::Readdir, static_cast<struct dirent*>(nullptr),
                [&] { return _real.readdir(directory); });
  }
  int closedir(DIR* directory) override {
    return pass(Call::Closedir, -1, [&] { return _real.closedir(directory); });
  }
  ssize_t getrandom(void* buffer, std::size_t size, unsigned int flags) override {
    return pass(Call::Getrandom, ssize_t{-1}, [&] { return _real.getrandom(buffer, size, flags); });
  }

 private:
  // One injected range: calls numbered first through first + times - 1 of the given kind fail with
  // error.
  struct Rule {
    Call call;
    int error;
    unsigned first, times;
  };

  static std::size_t index(Call call) { return static_cast<std::size_t>(call); }

  template <typename Result, typename Forward>
  Result pass(Call call, Result failed, Forward forward) {
    // Numbers start at 1 because the counter is incremented before use.
    const unsigned number = ++_calls[index(call)];
    for (const Rule& rule : _rules) {
      // number - first cannot wrap once number >= first holds, whereas first + times could for a
      // large times.
      if (rule.call == call && number >= rule.first && number - rule.first < rule.times) {
        // errno is set only for injected failures; forwarded calls leave it to the real
        // implementation.
        errno = rule.error;
        return failed;
      }
    }
    return forward();
  }

  // Declared before _inPlace, so it is bound before this object takes the file system's place.
  FileSystem& _real = FileSystem::posix();
  std::vector<Rule> _rules;
  // Value-initialised by {}, so every count starts at 0.
  std::array<unsigned, static_cast<std::size_t>(Call::Count)> _calls{};
  // 0 means writes are passed whole.
  std::size_t _writeLimit = 0;
  // Last: in place once everything above is ready, and out of place before it goes.
  FileSystem::Replacement _inPlace{*this};
};

}  // namespace Testing
}  // namespace RIDAVIZ
