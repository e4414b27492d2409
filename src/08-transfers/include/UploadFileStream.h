#pragma once

#include <cstdint>
#include <istream>
#include <streambuf>
#include <vector>

#include "PosixIO.h"
#include "UploadSwitch.h"

namespace RIDAVIZ {
namespace Client {

// The local file of an upload, open for binary reading. A help request opens nothing.
class UploadFileStream : public std::istream {
 public:
  // Checks and opens the switch's file: CLIException 0x100001c when it cannot be reached,
  // 0x100001d when it is not a regular file, 0x100001f when its size or content cannot be read,
  // 0x1000002 when the path is not valid UTF-8.
  explicit UploadFileStream(const UploadSwitch& uploadSwitch);

  UploadFileStream(const UploadFileStream&) = delete;
  UploadFileStream& operator=(const UploadFileStream&) = delete;

  // Size in bytes as found when the file was opened. Throws CLIException 0x100001f for a help
  // request.
  int64_t getFileSize() const;

  bool is_open() const { return _buffer.isOpen(); }

 private:
  // Reads the file in pieces; a read larger than a piece goes straight to the caller's memory.
  // A failed read ends the stream with badbit set.
  class FileBuffer : public std::streambuf {
   public:
    void open(PosixIO::FileDescriptor fd) { _fd = std::move(fd); }
    bool isOpen() const { return _fd.valid(); }

   protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* data, std::streamsize count) override;

   private:
    static constexpr std::size_t kPieceSize = std::size_t{64} * 1024;
    // One read into `data`: the count, 0 at the end of the file; throws on a failure (the stream
    // turns it into badbit).
    std::size_t _read(char* data, std::size_t size);

    PosixIO::FileDescriptor _fd;
    std::vector<char> _piece;
  };

  UploadSwitch _switch;
  FileBuffer _buffer;
  int64_t _fileSize = 0;
};

}  // namespace Client
}  // namespace RIDAVIZ
