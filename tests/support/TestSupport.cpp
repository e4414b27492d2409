/*
 * Redirects standard descriptors through pipes for tests. DescriptorCapture puts a pipe's write
 * end on a descriptor and collects the data in finish. StdinFeed fills a pipe in advance and puts
 * its read end on descriptor 0. Both save the original with dup and restore it with dup2.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace RidavizTest {

DescriptorCapture::DescriptorCapture(int fd) : _fd(fd) {
  if (pipe(_pipe) != 0) throw std::runtime_error("pipe");
  // The pipe is only drained in finish, so a larger buffer keeps writers from blocking in the
  // meantime.
  fcntl(_pipe[0], F_SETPIPE_SZ, 1 << 20);
  _saved = dup(fd);
  dup2(_pipe[1], fd);
}

DescriptorCapture::~DescriptorCapture() { finish(); }

std::string DescriptorCapture::finish() {
  if (_finished) return "";
  _finished = true;
  dup2(_saved, _fd);
  close(_saved);
  // After the restore, this was the last write end, so read reaches end of file once the data is
  // drained.
  close(_pipe[1]);
  std::string captured;
  char buffer[4096];
  ssize_t got;
  while ((got = read(_pipe[0], buffer, sizeof buffer)) > 0) captured.append(buffer, static_cast<size_t>(got));
  close(_pipe[0]);
  return captured;
}

StdinFeed::StdinFeed(const std::string& input) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  if (write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("write");
  }
  close(fds[1]);
  _saved = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
}

StdinFeed::~StdinFeed() {
  dup2(_saved, 0);
  close(_saved);
}

}  // namespace RidavizTest
