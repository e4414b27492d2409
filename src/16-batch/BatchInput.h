#pragma once

#include <cstddef>
#include <string>

#include "BatchLineReader.h"

namespace RIDAVIZ {
namespace Client {

// The bytes of a batch from a file or from standard input. Reading ends at the end of the input,
// at a read error, and once the batch was asked to stop.
class BatchInput : public ByteSource {
 public:
  // Standard input for an empty name or "-". Throws CLIException 0x100001e when the file cannot
  // be opened.
  explicit BatchInput(const std::string& file);
  ~BatchInput() override;
  BatchInput(const BatchInput&) = delete;
  BatchInput& operator=(const BatchInput&) = delete;

  std::size_t read(char* buffer, std::size_t size) override;

 private:
  int _fd = 0;
  bool _owned = false;
};

}  // namespace Client
}  // namespace RIDAVIZ
