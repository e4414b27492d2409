/*
 * Turns byte counts and rates into text scaled by 1024, and builds the upload and download
 * progress lines. progressRefresh erases the previously written line with backspaces and spaces
 * before writing the new one, so the line updates in place.
 */
#include "CLITransferProgress.h"

#include <cmath>
#include <cstdio>

namespace RIDAVIZ {
namespace Client {

namespace {

std::string formatScaled(double value, const char* const units[5]) {
  if (!(value >= 0)) value = 0;  // negative or NaN: nothing to show
  // Example: 1023 gives "1023 byte", while 1536 becomes 1.50 of the next unit, "1.50 KB".
  if (value < 1024) return std::to_string(static_cast<unsigned long long>(value)) + units[0];
  int unit = 1;
  double scaled = value / 1024;
  // The last unit is a cap: larger values stay in it, with a scaled number above 1024.
  while (unit < 4 && scaled >= 1024) {
    scaled /= 1024;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", scaled);
  return text + std::string(units[unit]);
}

std::string percentText(double done, double total) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", done * 100 / total);
  return text;
}

}  // namespace

std::string formatSize(double bytes) {
  static const char* const units[5] = {" byte", " KB", " MB", " GB", " TB"};
  return formatScaled(bytes, units);
}

std::string formatSpeed(double bytesPerSecond) {
  static const char* const units[5] = {" bytes/s", " KB/s", " MB/s", " GB/s", " TB/s"};
  return formatScaled(bytesPerSecond, units);
}

std::string progressRefresh(std::size_t previousLength, const std::string& line) {
  std::string text;
  text.reserve(previousLength * 3 + line.size());
  // Example: previousLength 3 gives three backspaces, three spaces and three backspaces, then the
  // new line.
  text.append(previousLength, '\b');
  text.append(previousLength, ' ');
  text.append(previousLength, '\b');
  text += line;
  return text;
}

std::string uploadProgressText(double done, double total) {
  return "Uploaded " + formatSize(done) + " of " + formatSize(total) + " [ " + percentText(done, total) +
         "% ] ";
}

std::string downloadProgressText(double done, double total) {
  // A total of 0, or one below the count, shows only the count.
  if (done <= total && total != 0) {
    return "Downloaded " + formatSize(done) + " of " + formatSize(total) + " [ " + percentText(done, total) +
           "% ] ";
  }
  return "Downloaded " + formatSize(done) + " ";
}

}  // namespace Client
}  // namespace RIDAVIZ
