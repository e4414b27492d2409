#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// The system calls under PosixIO, behind one interface, so that a test can put a file system of
// its own in their place (one that fails chosen calls) while everything above keeps calling
// PosixIO. Each function behaves as the C library function of its name: it returns what that
// returns and sets errno on failure. The default, `posix()`, calls the C library itself, so a
// library preloaded in front of it sees every call.
class FileSystem {
 public:
  virtual ~FileSystem();

  virtual int open(const char* path, int flags, mode_t mode) = 0;
  virtual int openat(int directory, const char* path, int flags, mode_t mode) = 0;
  virtual int mkostemp(char* pattern, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
  virtual ssize_t write(int fd, const void* data, std::size_t size) = 0;
  virtual int fsync(int fd) = 0;
  virtual int fstat(int fd, struct stat* info) = 0;
  virtual int stat(const char* path, struct stat* info) = 0;
  virtual int lstat(const char* path, struct stat* info) = 0;
  virtual int fstatat(int directory, const char* path, struct stat* info, int flags) = 0;
  virtual int statvfs(const char* path, struct statvfs* info) = 0;
  virtual int fcntl(int fd, int command, int argument) = 0;
  virtual int flock(int fd, int operation) = 0;
  virtual int dup2(int fd, int target) = 0;
  virtual int fchmod(int fd, mode_t mode) = 0;
  virtual int chmod(const char* path, mode_t mode) = 0;
  virtual int access(const char* path, int mode) = 0;
  virtual int rename(const char* from, const char* to) = 0;
  virtual int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to,
                        unsigned int flags) = 0;
  virtual int link(const char* from, const char* to) = 0;
  virtual int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) = 0;
  virtual int unlink(const char* path) = 0;
  virtual int unlinkat(int directory, const char* path, int flags) = 0;
  virtual int rmdir(const char* path) = 0;
  virtual int mkdir(const char* path, mode_t mode) = 0;
  virtual ssize_t readlink(const char* path, char* buffer, std::size_t size) = 0;
  virtual char* realpath(const char* path, char* resolved) = 0;
  virtual DIR* opendir(const char* path) = 0;
  virtual struct dirent* readdir(DIR* directory) = 0;
  virtual int closedir(DIR* directory) = 0;
  virtual ssize_t getrandom(void* buffer, std::size_t size, unsigned int flags) = 0;

  // The C library's file system.
  static FileSystem& posix();
  // The one in use: posix() unless a Replacement holds another.
  static FileSystem& current();

  // Puts `replacement` in place of the file system in use while it lives (for tests, set up before
  // the code under test runs and on the same thread).
  class Replacement {
   public:
    explicit Replacement(FileSystem& replacement);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

   private:
    FileSystem* _previous;
  };
};
