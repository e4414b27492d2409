/*
 * Declares the FileSystem that FileSystem::posix() creates and that current() falls back to. Its
 * signatures follow the C library ones, so return values and errno reach callers such as PosixIO
 * unchanged.
 */
#pragma once

#include "FileSystem.h"

// The file system of the C library: every call goes to the C library function of its name.
class PosixFileSystem final : public FileSystem {
 public:
  int open(const char* path, int flags, mode_t mode) override;
  int openat(int directory, const char* path, int flags, mode_t mode) override;
  // pattern must end in XXXXXX and is rewritten in place.
  int mkostemp(char* pattern, int flags) override;
  int close(int fd) override;
  ssize_t read(int fd, void* buffer, std::size_t size) override;
  ssize_t write(int fd, const void* data, std::size_t size) override;
  int fsync(int fd) override;
  int fstat(int fd, struct stat* info) override;
  int stat(const char* path, struct stat* info) override;
  int lstat(const char* path, struct stat* info) override;
  int fstatat(int directory, const char* path, struct stat* info, int flags) override;
  int statvfs(const char* path, struct statvfs* info) override;
  // Only commands that take an int argument, such as F_GETFL and F_SETFL, fit this signature.
  int fcntl(int fd, int command, int argument) override;
  int flock(int fd, int operation) override;
  int dup2(int fd, int target) override;
  int fchmod(int fd, mode_t mode) override;
  int chmod(const char* path, mode_t mode) override;
  int access(const char* path, int mode) override;
  int rename(const char* from, const char* to) override;
  // flags takes Linux rename flags such as RENAME_NOREPLACE.
  int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to,
                unsigned int flags) override;
  int link(const char* from, const char* to) override;
  int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) override;
  int unlink(const char* path) override;
  int unlinkat(int directory, const char* path, int flags) override;
  int rmdir(const char* path) override;
  int mkdir(const char* path, mode_t mode) override;
  // The C readlink neither adds a terminating NUL nor reports truncation.
  ssize_t readlink(const char* path, char* buffer, std::size_t size) override;
  char* realpath(const char* path, char* resolved) override;
  DIR* opendir(const char* path) override;
  // Returns null both at the end of the listing and on failure; errno tells the two apart.
  struct dirent* readdir(DIR* directory) override;
  int closedir(DIR* directory) override;
  ssize_t getrandom(void* buffer, std::size_t size, unsigned int flags) override;
};
