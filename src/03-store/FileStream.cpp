#include "FileStream.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "StoreExceptions.h"
#include "Warnings.h"

namespace Vexa {
namespace FileStream {

namespace {

using Daxo::EXCEPTIONS::DaxoException;

std::string reason(int error) {
  if (error == PosixIO::kTooLarge) return "larger than the store accepts";
  if (error == PosixIO::kNotRegular) return "not a regular file";
  return PosixIO::describe(error);
}

// Opens the regular file at `path` for reading as PosixIO::readRegularFile does: never through a
// link, never blocking on a FIFO or a device. Returns 0 or the errno value.
int openRegular(const std::string& path, std::size_t maxSize, PosixIO::FileDescriptor& fd,
                std::size_t& size) {
  return PosixIO::openRegularFile(path, maxSize, false, AT_FDCWD, fd, size);
}

// A read buffer for a file of `size` bytes: one byte more than the file held at the open (so that
// a file that grew since is seen), at most kChunkSize; left uninitialised, so no page of it is
// touched before a read fills it.
struct Buffer {
  explicit Buffer(std::size_t fileSize)
      : size(fileSize < kChunkSize ? fileSize + 1 : kChunkSize), data(new char[size]) {}
  std::size_t size;
  std::unique_ptr<char[]> data;
};

// Reads the next chunk into `buffer`: its size, 0 at the end, or -1 with errno set.
ssize_t readChunk(int fd, Buffer& buffer) {
  std::size_t got = 0;
  if (int error = PosixIO::readSome(fd, buffer.data.get(), buffer.size, got)) {
    errno = error;
    return -1;
  }
  return static_cast<ssize_t>(got);
}

// Reads the whole file a chunk at a time; returns 0 or the errno value.
int readChunks(const std::string& path, std::size_t maxSize,
               const std::function<void(std::string_view)>& take) {
  PosixIO::FileDescriptor fd;
  std::size_t size = 0;
  if (int error = openRegular(path, maxSize, fd, size)) return error;
  Buffer buffer(size);
  std::size_t total = 0;
  for (;;) {
    const ssize_t count = readChunk(fd.get(), buffer);
    if (count < 0) return errno;
    if (count == 0) return 0;
    total += static_cast<std::size_t>(count);
    // A file that grew past the limit since it was opened.
    if (total > maxSize) return PosixIO::kTooLarge;
    take(std::string_view(buffer.data.get(), static_cast<std::size_t>(count)));
  }
}

}  // namespace

void read(const std::string& path, std::size_t maxSize, const std::function<void(std::string_view)>& take) {
  if (int error = readChunks(path, maxSize, take))
    throw DaxoException("Cannot read " + path + ": " + reason(error));
}

void check(const std::string& path, std::size_t maxSize) {
  PosixIO::FileDescriptor fd;
  std::size_t size = 0;
  if (int error = openRegular(path, maxSize, fd, size))
    throw DaxoException("Cannot read " + path + ": " + reason(error));
}

bool holds(const std::string& path, std::string_view bytes, std::size_t maxSize) {
  std::size_t offset = 0;
  bool same = true;
  read(path, maxSize, [&](std::string_view chunk) {
    if (!same) return;
    same = chunk.size() <= bytes.size() - offset && chunk == bytes.substr(offset, chunk.size());
    offset += chunk.size();
  });
  return same && offset == bytes.size();
}

bool sameFiles(const std::string& a, const std::string& b, std::size_t maxSize) {
  PosixIO::FileDescriptor first;
  PosixIO::FileDescriptor second;
  std::size_t size = 0;
  std::size_t otherSize = 0;
  if (openRegular(a, maxSize, first, size) != 0 || openRegular(b, maxSize, second, otherSize) != 0 ||
      size != otherSize)
    return false;
  Buffer left(size);
  Buffer right(size);
  for (;;) {
    const ssize_t count = readChunk(first.get(), left);
    if (count < 0) return false;
    // The second file is read to the same length (a regular file returns all it has).
    std::size_t filled = 0;
    while (filled < static_cast<std::size_t>(count)) {
      std::size_t got = 0;
      if (PosixIO::readSome(second.get(), right.data.get() + filled, static_cast<std::size_t>(count) - filled,
                            got) != 0 ||
          got == 0)
        return false;
      filled += got;
    }
    if (count == 0) {
      char extra;
      std::size_t got = 0;
      return PosixIO::readSome(second.get(), &extra, 1, got) == 0 && got == 0;
    }
    if (std::memcmp(left.data.get(), right.data.get(), filled) != 0) return false;
  }
}

Writer::Writer(std::string directory, std::string name)
    : _directory(std::move(directory)), _name(std::move(name)) {
  std::string path = _directory + "/." + _name + ".XXXXXX";
  if (int error = PosixIO::createUniqueFile(path, _fd))  // O_CREAT | O_EXCL, mode 0600
    throw DaxoException("Cannot write " + _directory + "/" + _name + ": " + reason(error));
  _temporary = path;
  _buffer.reserve(kChunkSize);
}

Writer::~Writer() {
  if (!_temporary.empty()) PosixIO::removeFile(_temporary.c_str());
}

void Writer::_fail(int error) {
  _fd.reset();
  if (!_temporary.empty()) PosixIO::removeFile(_temporary.c_str());
  _temporary.clear();
  throw DaxoException("Cannot write " + _directory + "/" + _name + ": " + reason(error));
}

void Writer::_flush() {
  if (_buffer.empty()) return;
  if (!_fd.valid()) _fail(EBADF);
  if (int error = PosixIO::writeAll(_fd.get(), _buffer.data(), _buffer.size())) _fail(error);
  _buffer.clear();
}

void Writer::write(std::string_view bytes) {
  if (bytes.size() > kChunkSize - _buffer.size()) _flush();
  if (bytes.size() >= kChunkSize) {
    // Large pieces go straight to the file, without a copy.
    if (!_fd.valid()) _fail(EBADF);
    if (int error = PosixIO::writeAll(_fd.get(), bytes.data(), bytes.size())) _fail(error);
    return;
  }
  _buffer.append(bytes.data(), bytes.size());
}

char* Writer::reserve(std::size_t size) {
  if (size > kChunkSize)
    throw DaxoException("A piece of " + std::to_string(size) + " bytes exceeds the write buffer");
  if (size > kChunkSize - _buffer.size()) _flush();
  const std::size_t at = _buffer.size();
  _buffer.resize(at + size);
  return &_buffer[at];
}

std::string Writer::finish() {
  _flush();
  if (!_fd.valid()) _fail(EBADF);
  if (int error = PosixIO::syncFile(_fd.get())) _fail(error);
  if (int error = _fd.close()) _fail(error);
  std::string temporary;
  temporary.swap(_temporary);
  return temporary;
}

void Writer::replace(bool trueToRename) {
  const std::string temporary = finish();
  const std::string target = _directory + "/" + _name;
  if (const int error = PosixIO::renamePath(temporary, target)) {
    PosixIO::removeFile(temporary.c_str());
    throw DaxoException("Cannot write " + target + ": " + reason(error));
  }
  const int failed = PosixIO::syncDirectory(_directory);
  if (failed == 0) return;
  if (!trueToRename) throw DaxoException("Cannot write " + target + ": " + reason(failed));
  if (int error = PosixIO::syncDirectory(_directory))
    warn("The directory " + _directory + " was not synced after " + _name +
         " was replaced: " + PosixIO::describe(error));
}

void replaceFile(const std::string& directory, const std::string& name, std::string_view bytes,
                 bool trueToRename) {
  Writer writer(directory, name);
  writer.write(bytes);
  writer.replace(trueToRename);
}

}  // namespace FileStream
}  // namespace Vexa
