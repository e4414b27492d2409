// A preload library that makes one chosen file system call of a run fail, so that tests can check
// what every failure point leaves behind.
//
//   RIDAVIZ_FAULT=<class>:<n>:<errno name>   the n-th call (from 1) of the class fails with errno
//   RIDAVIZ_FAULT=<class>:<n>+:<errno name>  that call and every later one of the class fail
//   RIDAVIZ_FAULT=<class>:<n>:SIGKILL        the process is killed at the n-th call, before it is made
//   RIDAVIZ_FAULT_ROOT=<directory>           only calls on files below it count (default: all)
//   RIDAVIZ_FAULT_COUNTS=<file>              at exit, append "<class> <calls>" lines to it
//   RIDAVIZ_FAULT_HIT=<file>                 created when the chosen call has been failed
//
// Classes: open (open, openat, creat, mkstemp family), write (write, pwrite, writev,
// copy_file_range, sendfile to a regular file), fsync (fsync, fdatasync), rename (rename, renameat,
// renameat2), mkdir (mkdir, mkdirat), unlink (unlink, unlinkat, rmdir), link (link, linkat). Writes
// and syncs count only on regular files below the root, so the console is never touched; the
// others count only on paths below the root. Built with _GNU_SOURCE for RTLD_NEXT and the 64-bit
// file calls.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kOpen, kWrite, kFsync, kRename, kMkdir, kUnlink, kLink, kClasses };
static const char* const kClassNames[kClasses] = {"open", "write", "fsync", "rename", "mkdir", "unlink", "link"};

static struct {
  int initialised;
  int chosenClass;  // -1: count only
  unsigned long chosenCall;
  int sticky;
  int error;
  int kill;  // kill the process instead of failing the call
  char root[PATH_MAX];
  size_t rootLength;
  unsigned long calls[kClasses];
} state = {0, -1, 0, 0, 0, 0, "", 0, {0}};

static int errnoOfName(const char* name) {
  static const struct {
    const char* name;
    int value;
  } kNames[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EACCES", EACCES}, {"EDQUOT", EDQUOT},
                {"EROFS", EROFS},   {"EINTR", EINTR},   {"EPERM", EPERM},   {"ENOENT", ENOENT},
                {"EOPNOTSUPP", EOPNOTSUPP}};
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    if (strcmp(kNames[i].name, name) == 0) return kNames[i].value;
  }
  return EIO;
}

static void initialise(void) {
  if (state.initialised) return;
  state.initialised = 1;
  const char* root = getenv("RIDAVIZ_FAULT_ROOT");
  if (root != NULL && realpath(root, state.root) != NULL) state.rootLength = strlen(state.root);
  const char* fault = getenv("RIDAVIZ_FAULT");
  if (fault == NULL) return;
  char spec[128];
  snprintf(spec, sizeof spec, "%s", fault);
  char* call = strchr(spec, ':');
  char* error = call ? strchr(call + 1, ':') : NULL;
  if (call == NULL || error == NULL) return;
  *call++ = '\0';
  *error++ = '\0';
  for (int i = 0; i < kClasses; ++i) {
    if (strcmp(spec, kClassNames[i]) == 0) state.chosenClass = i;
  }
  state.chosenCall = strtoul(call, &call, 10);
  state.sticky = *call == '+';
  state.kill = strcmp(error, "SIGKILL") == 0;
  state.error = errnoOfName(error);
}

static void reportCounts(void) __attribute__((destructor));
static void reportCounts(void) {
  const char* path = getenv("RIDAVIZ_FAULT_COUNTS");
  if (path == NULL) return;
  FILE* file = fopen(path, "a");
  if (file == NULL) return;
  for (int i = 0; i < kClasses; ++i) fprintf(file, "%s %lu\n", kClassNames[i], state.calls[i]);
  fclose(file);
}

// Whether `path` (relative to `dirfd`) lies below the root. Relative paths are taken from the
// directory they are relative to; a path that cannot be resolved yet (a file about to be created)
// is judged by its directory.
static int belowRoot(int dirfd, const char* path) {
  initialise();  // the root is known before the first call is judged
  if (state.rootLength == 0) return 1;
  if (path == NULL) return 0;
  char base[PATH_MAX];
  if (path[0] == '/') {
    base[0] = '\0';
  } else if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == NULL) return 0;
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    ssize_t length = readlink(link, base, sizeof base - 1);
    if (length < 0) return 0;
    base[length] = '\0';
  }
  char full[2 * PATH_MAX];
  snprintf(full, sizeof full, "%s%s%s", base, path[0] == '/' ? "" : "/", path);
  return strncmp(full, state.root, state.rootLength) == 0 &&
         (full[state.rootLength] == '/' || full[state.rootLength] == '\0');
}

static int regularBelowRoot(int fd) {
  initialise();
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  if (state.rootLength == 0) return 1;
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return 0;
  target[length] = '\0';
  return strncmp(target, state.root, state.rootLength) == 0 && target[state.rootLength] == '/';
}

// Counts a call of `class` that concerns the root; true when it is to fail (errno is then set).
static int shouldFail(int class, int concerned) {
  initialise();
  if (!concerned) return 0;
  unsigned long n = ++state.calls[class];
  if (class != state.chosenClass) return 0;
  if (n == state.chosenCall || (state.sticky && n > state.chosenCall)) {
    const char* hit = getenv("RIDAVIZ_FAULT_HIT");
    if (hit != NULL && n == state.chosenCall) {
      int saved = errno;
      close(((int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open"))(hit, O_WRONLY | O_CREAT | O_CLOEXEC,
                                                                        0600));
      errno = saved;
    }
    if (state.kill) raise(SIGKILL);
    errno = state.error;
    return 1;
  }
  return 0;
}

// The next definition of a function (the C library's), looked up once.
#define NEXT(name)                                \
  static __typeof__(&(name)) next_##name = NULL; \
  if (next_##name == NULL) next_##name = (__typeof__(&(name)))dlsym(RTLD_NEXT, #name)

static mode_t modeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

// A call that fails when it is the chosen one and goes to the C library otherwise. `concerned`
// tells whether the call counts.
#define WRAP(result, name, parameters, arguments, class, concerned) \
  result name parameters {                                          \
    NEXT(name);                                                     \
    if (shouldFail(class, concerned)) return -1;                    \
    return next_##name arguments;                                   \
  }

// The open calls, whose mode argument is there only when a file may be created.
#define WRAP_OPEN(name, parameters, arguments, dirfd)  \
  int name parameters {                                \
    va_list args;                                      \
    va_start(args, flags);                             \
    mode_t mode = modeOf(flags, args);                 \
    va_end(args);                                      \
    NEXT(name);                                        \
    if (shouldFail(kOpen, belowRoot(dirfd, path))) return -1; \
    return next_##name arguments;                      \
  }

WRAP_OPEN(open, (const char* path, int flags, ...), (path, flags, mode), AT_FDCWD)
WRAP_OPEN(open64, (const char* path, int flags, ...), (path, flags, mode), AT_FDCWD)
WRAP_OPEN(openat, (int dirfd, const char* path, int flags, ...), (dirfd, path, flags, mode), dirfd)
WRAP_OPEN(openat64, (int dirfd, const char* path, int flags, ...), (dirfd, path, flags, mode), dirfd)

int creat(const char* path, mode_t mode) { return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode); }

WRAP(int, mkstemp, (char* pattern), (pattern), kOpen, belowRoot(AT_FDCWD, pattern))
WRAP(int, mkostemp, (char* pattern, int flags), (pattern, flags), kOpen, belowRoot(AT_FDCWD, pattern))
WRAP(int, mkstemps, (char* pattern, int suffix), (pattern, suffix), kOpen, belowRoot(AT_FDCWD, pattern))
WRAP(int, mkostemps, (char* pattern, int suffix, int flags), (pattern, suffix, flags), kOpen,
     belowRoot(AT_FDCWD, pattern))

WRAP(ssize_t, write, (int fd, const void* data, size_t size), (fd, data, size), kWrite, regularBelowRoot(fd))
WRAP(ssize_t, pwrite, (int fd, const void* data, size_t size, off_t offset), (fd, data, size, offset), kWrite,
     regularBelowRoot(fd))
WRAP(ssize_t, pwrite64, (int fd, const void* data, size_t size, off_t offset), (fd, data, size, offset), kWrite,
     regularBelowRoot(fd))
WRAP(ssize_t, writev, (int fd, const struct iovec* vector, int count), (fd, vector, count), kWrite,
     regularBelowRoot(fd))
WRAP(ssize_t, copy_file_range,
     (int in, off_t* inOffset, int out, off_t* outOffset, size_t size, unsigned int flags),
     (in, inOffset, out, outOffset, size, flags), kWrite, regularBelowRoot(out))
WRAP(ssize_t, sendfile, (int out, int in, off_t* offset, size_t size), (out, in, offset, size), kWrite,
     regularBelowRoot(out))
WRAP(ssize_t, sendfile64, (int out, int in, off_t* offset, size_t size), (out, in, offset, size), kWrite,
     regularBelowRoot(out))

WRAP(int, fsync, (int fd), (fd), kFsync, regularBelowRoot(fd))
WRAP(int, fdatasync, (int fd), (fd), kFsync, regularBelowRoot(fd))

WRAP(int, rename, (const char* from, const char* to), (from, to), kRename, belowRoot(AT_FDCWD, to))
WRAP(int, renameat, (int fromDir, const char* from, int toDir, const char* to), (fromDir, from, toDir, to),
     kRename, belowRoot(toDir, to))
WRAP(int, renameat2, (int fromDir, const char* from, int toDir, const char* to, unsigned int flags),
     (fromDir, from, toDir, to, flags), kRename, belowRoot(toDir, to))

WRAP(int, mkdir, (const char* path, mode_t mode), (path, mode), kMkdir, belowRoot(AT_FDCWD, path))
WRAP(int, mkdirat, (int dirfd, const char* path, mode_t mode), (dirfd, path, mode), kMkdir, belowRoot(dirfd, path))

WRAP(int, unlink, (const char* path), (path), kUnlink, belowRoot(AT_FDCWD, path))
WRAP(int, unlinkat, (int dirfd, const char* path, int flags), (dirfd, path, flags), kUnlink, belowRoot(dirfd, path))
WRAP(int, rmdir, (const char* path), (path), kUnlink, belowRoot(AT_FDCWD, path))

WRAP(int, link, (const char* from, const char* to), (from, to), kLink, belowRoot(AT_FDCWD, to))
WRAP(int, linkat, (int fromDir, const char* from, int toDir, const char* to, int flags),
     (fromDir, from, toDir, to, flags), kLink, belowRoot(toDir, to))
