#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The file operations of the client in one place: every open, read, write, rename, removal, sync,
// lock and directory operation of the program goes through here. Every function returns 0 or an
// errno value (and leaves errno alone otherwise) and never throws; callers turn the value into their
// own failures. Calls interrupted by a signal are retried. The system calls themselves go through
// FileSystem::current(), which tests can replace.
namespace PosixIO {

// Owns one open file descriptor and closes it when destroyed.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : _fd(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : _fd(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return _fd; }
  bool valid() const { return _fd >= 0; }
  // Gives up ownership.
  int release();
  // Closes the descriptor held, if any, and takes `fd`.
  void reset(int fd = -1);
  // Closes now: 0 or the errno of close().
  int close();

 private:
  int _fd = -1;
};

// Marks that a file is larger than the caller accepts.
constexpr int kTooLarge = EFBIG;
// Marks that a file is not a regular file (directory, FIFO, device, socket).
constexpr int kNotRegular = EINVAL;
// Marks a file or directory that another user could have planted (see Trust.h).
constexpr int kNotPrivate = EPERM;

// Opens `path` (relative to `directory`, a descriptor or AT_FDCWD) with O_NONBLOCK and O_CLOEXEC
// added, so that a FIFO without a writer or a device never blocks the open, then clears
// O_NONBLOCK again. `mode` applies when O_CREAT is among the flags.
int openNonBlocking(const std::string& path, int flags, FileDescriptor& out, int directory = AT_FDCWD,
                    mode_t mode = 0600);

// Opens `path` as open(2) does, waiting as it waits (O_CLOEXEC only when given). `mode` applies
// when O_CREAT is among the flags.
int openFile(const std::string& path, int flags, FileDescriptor& out, mode_t mode = 0600);

// Writes all `size` bytes, retrying partial writes. Returns 0 or errno; `written`, when given,
// receives how many bytes were written, also on a failure.
int writeAll(int fd, const char* data, std::size_t size, std::size_t* written = nullptr);
// One read of at most `size` bytes; `got` receives the count (0 at the end of the file).
int readSome(int fd, char* buffer, std::size_t size, std::size_t& got);
// Reads until the end of the file, at most `maxSize` bytes (kTooLarge when there are more).
int readAll(int fd, std::size_t maxSize, std::string& out);

// Opens the regular file at `path` (relative to `directory`) for reading, never blocking on a FIFO
// or a device and never through a link unless `followLink`: kNotRegular for any other kind of file,
// kTooLarge above `maxSize`. `size` receives its size at the open, `opened` (when given) its status.
int openRegularFile(const std::string& path, std::size_t maxSize, bool followLink, int directory,
                    FileDescriptor& fd, std::size_t& size, struct stat* opened = nullptr);

// The whole content of the regular file at `path`; unless `followLink` is set, a symbolic link
// there is not followed (ELOOP). kNotRegular for anything but a regular file, kTooLarge above
// `maxSize` bytes. `opened`, when given, receives the status of the very file read (fstat).
int readRegularFile(const std::string& path, std::size_t maxSize, std::string& out, bool followLink = false,
                    int directory = AT_FDCWD, struct stat* opened = nullptr);

// Bytes of a whole file. The buffer is not initialised before the read fills it, so reading a large
// file makes no pass over it in user space (a std::string would be cleared or copied first).
class FileBytes {
 public:
  FileBytes() = default;
  explicit FileBytes(std::string_view bytes);
  std::string_view view() const { return std::string_view(_data.get(), _size); }
  std::size_t size() const { return _size; }

 private:
  friend int readRegularFile(const std::string&, std::size_t, FileBytes&, bool, int);
  std::unique_ptr<char[]> _data;
  std::size_t _size = 0;
};

// The same into FileBytes.
int readRegularFile(const std::string& path, std::size_t maxSize, FileBytes& out, bool followLink = false,
                    int directory = AT_FDCWD);

// Replaces the file `name` in `directory` with `bytes`, so that a crash leaves either the old or
// the new content: the bytes go to a new file (O_EXCL, mode 0600, named `.<name>.XXXXXX`) in the
// same directory, which is synced and renamed over the name; then the directory is synced. A
// symbolic link at the name is replaced, never followed. On failure no temporary file is left.
// The file gets `mode` (not narrowed by the umask).
int replaceFile(const std::string& directory, const std::string& name, const std::string& bytes,
                mode_t mode = 0600);

// The first half of replaceFile: writes and syncs the new file under its temporary name, which
// goes to `temporary`; the caller renames it into place or unlinks it.
int writeTemporaryFile(const std::string& directory, const std::string& name, const std::string& bytes,
                       std::string& temporary, mode_t mode = 0600);

// Creates an empty file (mode 0600) that must not exist yet, without following a link at its name.
int createExclusive(const std::string& path);

// fsync of a directory.
int syncDirectory(const std::string& directory);
// fsync of an open file, retried when interrupted.
int syncFile(int fd);

// Creates `path` and every missing parent with mode 0700 (the umask cannot widen it). Succeeds when
// the directory exists already; ENOTDIR when something else is there. Nothing is created unless
// the nearest directory that exists belongs to the effective user or to root: kNotPrivate, with
// `refused` naming that directory and its owner.
int makePrivateDirectories(const std::string& path, std::string* refused = nullptr);

// Opens `path` for appending as a file of the user's own, for a log that may hold what others
// must not read: never through a symbolic link; a new file gets mode 0600. A regular file must
// belong to the effective user, be writable by nobody else and have no other name (a hard link),
// and loses read permission for group and others before anything is written; a FIFO or a terminal
// must belong to the user; anything else is refused. A refusal is kNotPrivate with `reason` saying
// what was found; when the open itself failed, its error comes with `reason` saying what is at
// the name that must not take the log (ELOOP alone does not tell a link apart). The
// names /dev/stdout and /dev/stderr, the user's own streams, are opened as they are. The open
// never waits (a FIFO without a reader is ENXIO); writes then block.
int openOwnAppendFile(const std::string& path, FileDescriptor& out, std::string* reason);

// Opens a new file without a name (O_TMPFILE) in `directory` for writing, with `mode`. EOPNOTSUPP
// when the file system, the kernel or a missing /proc (which linkUnnamedFile needs) cannot give
// one; the caller then uses a named temporary file.
int openUnnamedFile(const std::string& directory, mode_t mode, FileDescriptor& out);

// Gives the unnamed file open on `fd` the name `directory`/`prefix` followed by six random
// characters, which `name` receives; the name must not exist yet (linkat cannot replace one).
int linkUnnamedFile(int fd, const std::string& directory, const std::string& prefix, std::string& name);

// Opens the directory at `path` (a link to one is followed: the caller named it) for the calls
// below that work inside it. ENOTDIR when something else is there.
int openDirectory(const std::string& path, FileDescriptor& out);

// The status of the entry `name` in the directory open on `directory`, a symbolic link described
// itself.
int statusAt(int directory, const std::string& name, struct stat& out);

// What the file of status `info` is, for a message: "a regular file", "a symbolic link", "a FIFO",
// "a directory", "a character device", "a block device", "a socket".
std::string kindName(const struct stat& info);

// The same as openUnnamedFile, in the directory open on `directory`.
int openUnnamedFileAt(int directory, mode_t mode, FileDescriptor& out);

// The same as linkUnnamedFile, in the directory open on `directory`; `name` receives the entry's
// name in it.
int linkUnnamedFileAt(int fd, int directory, const std::string& prefix, std::string& name);

// Creates a new file (mode 0600, O_CLOEXEC, never through a link) named `prefix` followed by six
// random characters in the directory open on `directory`; `name` receives its name.
int createUniqueFileAt(int directory, const std::string& prefix, std::string& name, FileDescriptor& out);

// Renames the entry `from` to `to`, both in the directory open on `directory`, replacing an entry
// there (which is never followed).
int renameAt(int directory, const std::string& from, const std::string& to);

// Removes the file `name` from the directory open on `directory` (ENOENT when there was none).
int removeAt(int directory, const std::string& name);

// Removes the file or empty directory at `path` (0 when there was none).
int removePath(const std::string& path);

// Removes `path` and, for a directory, everything below it; a symbolic link is removed, never
// followed. 0 when nothing was there.
int removeTree(const std::string& path);

// Removes the file at `path` (ENOENT when there was none). Safe in a signal handler.
int removeFile(const char* path);

// Renames `from` to `to`, replacing a file there.
int renamePath(const std::string& from, const std::string& to);

// Gives the file `from` the second name `to`.
int linkPath(const std::string& from, const std::string& to);

// Creates the directory `path` with `mode` (narrowed by the umask).
int makeDirectory(const std::string& path, mode_t mode);

// The names in the directory `path`, without "." and "..", in the order the directory gives them.
int listDirectory(const std::string& path, std::vector<std::string>& names);
// The same with the type of each entry as the directory tells it (DT_REG, DT_DIR, ...; DT_UNKNOWN
// on file systems that do not keep it).
int listDirectory(const std::string& path, std::vector<std::pair<std::string, unsigned char>>& entries);

// The status of what is at `path`; unless `followLink` is set, a symbolic link is described itself.
int statusOf(const std::string& path, struct stat& out, bool followLink = true);
// The status of the file open on `fd`.
int statusOf(int fd, struct stat& out);

// The status of the file system holding `path`.
int fileSystemStatus(const std::string& path, struct statvfs& out);

// The target of the symbolic link at `path`, as written in the link.
int readLink(const std::string& path, std::string& target);

// The absolute path of `path` without links, "." or ".." (every part must exist).
int resolvePath(const std::string& path, std::string& resolved);

// Waits for the exclusive lock of the file open on `fd` (flock).
int lockExclusive(int fd);

// Closes `fd` (the descriptor is gone whatever the result).
int closeDescriptor(int fd);

// Whether `fd` is an open descriptor of the process.
bool isOpen(int fd);

// Makes `target` a copy of `fd` (dup2).
int duplicateOnto(int fd, int target);

// Sets the permissions of the file open on `fd`.
int changeMode(int fd, mode_t mode);

// Creates a new file (mode 0600, O_CLOEXEC) from `pattern`, whose last six characters must be
// "XXXXXX": they are replaced by the characters that made the name new.
int createUniqueFile(std::string& pattern, FileDescriptor& out);

// Renames `from` to `to`, failing with EEXIST when `to` exists.
int renameNoReplace(const std::string& from, const std::string& to);

// The text of an errno value.
std::string describe(int error);

}  // namespace PosixIO
