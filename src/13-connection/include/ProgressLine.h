#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace RIDAVIZ {
namespace Client {

// The console's progress line of one transfer: what it shows for an amount done of a total at a
// speed, refreshed in place at most once a second. It holds what a refresh depends on (the length
// of the line on the console, the time and amount of the last refresh) and nothing of the transfer.
class ProgressLine {
 public:
  enum class Direction { Upload, Download };

  explicit ProgressLine(Direction direction = Direction::Download) : _direction(direction) {}

  // Whether a refresh is due at `now`: at most one a second, the first at once. A due refresh
  // counts as taken.
  bool due(std::chrono::steady_clock::time_point now);
  // The next refresh is due at once (the final line of a transfer).
  void makeDue() { _lastRefresh = std::chrono::steady_clock::time_point::min(); }

  // The text that replaces the line on the console for `done` of `total` bytes at `speed` bytes per
  // second (0: not known): "Uploaded ..." or "Downloaded ...", then the speed when the amount grew
  // since the last refresh, else "-STALLED-" (or, for an upload that sent everything and waits for
  // the server, "-PROCESSING-").
  std::string refresh(double done, double total, double speed);

  // Whether a line is on the console (it is then ended with a line end after the transfer).
  bool isShown() const { return _length != 0; }

 private:
  Direction _direction;
  std::size_t _length = 0;
  std::chrono::steady_clock::time_point _lastRefresh = std::chrono::steady_clock::time_point::min();
  double _lastAmount = 0;
};

}  // namespace Client
}  // namespace RIDAVIZ
