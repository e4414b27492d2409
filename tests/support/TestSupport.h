#pragma once

#include <string>

namespace RidavizTest {

// Points a standard descriptor (0, 1 or 2) at a pipe for the lifetime of the object.
class DescriptorCapture {
 public:
  explicit DescriptorCapture(int fd);
  ~DescriptorCapture();
  // Restores the descriptor and returns everything written to it meanwhile.
  std::string finish();
  int writeEnd() const { return _pipe[1]; }

 private:
  int _fd;
  int _saved;
  int _pipe[2];
  bool _finished = false;
};

// Feeds `input` to standard input through a pipe for the lifetime of the object.
class StdinFeed {
 public:
  explicit StdinFeed(const std::string& input);
  ~StdinFeed();

 private:
  int _saved;
};

}  // namespace RidavizTest
