#include "ProgressLine.h"

#include "CLITransferProgress.h"

namespace RIDAVIZ {
namespace Client {

bool ProgressLine::due(std::chrono::steady_clock::time_point now) {
  if (_lastRefresh != std::chrono::steady_clock::time_point::min() &&
      now - _lastRefresh < std::chrono::seconds(1)) {
    return false;
  }
  _lastRefresh = now;
  return true;
}

std::string ProgressLine::refresh(double done, double total, double speed) {
  std::string line =
      _direction == Direction::Upload ? uploadProgressText(done, total) : downloadProgressText(done, total);
  if (done - _lastAmount > 0.01) {
    if (speed != 0) line += "at " + formatSpeed(speed);
    _lastAmount = done;
  } else if (_direction == Direction::Upload && !(100 - done * 100 / total > 0.01)) {
    line += "-PROCESSING-";
  } else {
    line += "-STALLED-";
  }
  std::string text = progressRefresh(_length, line);
  _length = line.size();
  return text;
}

}  // namespace Client
}  // namespace RIDAVIZ
