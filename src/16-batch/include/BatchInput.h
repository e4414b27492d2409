#pragma once

#include <cstddef>
#include <string>

#include "BatchLineReader.h"

namespace RIDAVIZ {
namespace Client {

// The bytes of a batch from a file or from standard input. Reading ends at the end of the input
// and once the batch was asked to stop; a read error throws.
class BatchInput : public ByteSource {
 public:
  // Standard input for an empty name or "-". Throws CLIException 0x100001e when the file cannot
  // be opened, 0x100001d when it is a directory, and 0x100001f when standard input was closed
  // when the process started; the reason names the file and the system's error.
  explicit BatchInput(const std::string& file);
  ~BatchInput() override;
  BatchInput(const BatchInput&) = delete;
  BatchInput& operator=(const BatchInput&) = delete;

  // Throws CLIException 0x100001f, with the file and the system's error as its reason, when the
  // read fails.
  std::size_t read(char* buffer, std::size_t size) override;
  bool readyNow() override;

 private:
  int _fd = 0;
  bool _owned = false;
  std::string _name;  // the file as given, or "standard input"
};

}  // namespace Client
}  // namespace RIDAVIZ
