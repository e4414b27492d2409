#pragma once

#include <cstdint>
#include <fstream>

#include "UploadSwitch.h"

namespace RIDAVIZ {
namespace Client {

// The local file of an upload, open for binary reading. A help request opens nothing.
class UploadFileStream : public std::ifstream {
 public:
  // Checks and opens the switch's file: CLIException 0x100001c when it cannot be reached,
  // 0x100001d when it is not a regular file, 0x100001f when its size or content cannot be read,
  // 0x1000002 when the path is not valid UTF-8.
  explicit UploadFileStream(const UploadSwitch& uploadSwitch);

  // Size in bytes as found when the file was opened. Throws CLIException 0x100001f for a help
  // request.
  int64_t getFileSize() const;

 private:
  UploadSwitch _switch;
  int64_t _fileSize = 0;
};

}  // namespace Client
}  // namespace RIDAVIZ
