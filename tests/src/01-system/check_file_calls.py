#!/usr/bin/env python3
"""Checks that the file operations of the program go through the system layer's file module.

    check_file_calls.py --system LIBRARY [--nm NM] ARCHIVE...

Each ARCHIVE (a static library of any other layer) must leave none of the C library's file calls
undefined (open, read, write, rename, unlink, fsync, flock, fcntl, stat, mkdir, opendir, fopen and
their 64-bit, fortified and older-glibc forms) and use no std::filesystem, std::ifstream,
std::ofstream or std::filebuf: those belong to the system layer's LIBRARY alone. The system layer
is read too, and must show the calls it makes: a listing that finds nothing proves nothing.
Exits 1 with one line per call found where it does not belong.
"""
import argparse
import os
import subprocess
import sys

# The names glibc's headers may emit for each file operation: the plain call, its 64-bit alias,
# the _FORTIFY_SOURCE checks and the stat family's versioned wrappers of glibc before 2.33.
FILE_CALLS = {
    # open and create
    "open", "open64", "__open", "__open64", "__open_2", "__open64_2",
    "openat", "openat64", "__openat_2", "__openat64_2",
    "creat", "creat64", "mkstemp", "mkstemp64", "mkostemp", "mkostemp64", "mkstemps", "mkostemps",
    "mkdtemp", "tmpfile", "tmpfile64",
    "fopen", "fopen64", "freopen", "freopen64", "fdopen",
    "close", "dup", "dup2", "dup3",
    # read and write
    "read", "__read_chk", "pread", "pread64", "__pread_chk", "__pread64_chk", "readv", "preadv",
    "write", "pwrite", "pwrite64", "writev", "pwritev", "sendfile", "sendfile64", "copy_file_range",
    "ftruncate", "ftruncate64", "truncate", "truncate64",
    # sync and lock
    "fsync", "fdatasync", "sync_file_range", "syncfs",
    "flock", "lockf", "lockf64", "fcntl", "fcntl64", "__fcntl",
    # status
    "stat", "stat64", "__xstat", "__xstat64",
    "lstat", "lstat64", "__lxstat", "__lxstat64",
    "fstat", "fstat64", "__fxstat", "__fxstat64",
    "fstatat", "fstatat64", "__fxstatat", "__fxstatat64", "statx",
    "statvfs", "statvfs64", "fstatvfs", "fstatvfs64",
    "access", "faccessat", "euidaccess",
    "chmod", "fchmod", "fchmodat", "chown", "fchown", "lchown", "fchownat",
    "readlink", "readlinkat", "__readlink_chk", "__readlinkat_chk", "realpath", "__realpath_chk",
    # names and directories
    "rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat",
    "unlink", "unlinkat", "remove", "rmdir",
    "mkdir", "mkdirat", "mkfifo", "mknod",
    "opendir", "fdopendir", "readdir", "readdir64", "readdir_r", "readdir64_r", "closedir",
    "scandir", "scandir64", "nftw", "nftw64", "ftw", "ftw64",
}

# Parts of demangled C++ names of the standard library's own file access.
STREAM_MARKS = ("std::filesystem::", "std::experimental::filesystem::", "std::basic_ifstream<",
                "std::basic_ofstream<", "std::basic_fstream<", "std::basic_filebuf<", "std::__basic_file<")


def undefined(nm, archive):
    """The undefined symbols of `archive`, demangled, each with the member that needs it."""
    listing = subprocess.run([nm, "-u", "-C", archive], check=True, capture_output=True, text=True).stdout
    member = os.path.basename(archive)
    found = []
    for line in listing.splitlines():
        text = line.strip()
        if not text:
            continue
        if text.endswith(":") and not text.startswith("U "):
            member = text[:-1]
            continue
        if text.startswith("U "):
            found.append((member, text[2:].strip()))
    return found


def misplaced(symbol):
    """Why `symbol` belongs to the file module alone, or None."""
    name = symbol.split("@", 1)[0]
    if name in FILE_CALLS:
        return "the C library's " + name
    for mark in STREAM_MARKS:
        if mark in symbol:
            return mark.rstrip(":<")
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--system", required=True, help="the system layer's static library")
    parser.add_argument("--nm", default="nm", help="the nm program (default: nm)")
    parser.add_argument("archives", nargs="+", help="the static libraries of every other layer")
    options = parser.parse_args()

    own = {name for _, name in undefined(options.nm, options.system)}
    if not own & {"open", "openat", "open64", "openat64"}:
        print(f"{options.system}: no open call found in the file module itself: the listing is not understood")
        return 1

    failures = []
    others = [archive for archive in options.archives if not os.path.samefile(archive, options.system)]
    for archive in others:
        for member, symbol in undefined(options.nm, archive):
            reason = misplaced(symbol)
            if reason:
                failures.append(f"{os.path.basename(archive)}({member}): {reason}: {symbol}")
    for failure in sorted(set(failures)):
        print(failure)
    if failures:
        print("File operations belong to the system layer's file module (PosixIO).")
        return 1
    print(f"{len(others)} libraries leave every file operation to the file module")
    return 0


if __name__ == "__main__":
    sys.exit(main())
