#pragma once

#include <cstddef>
#include <string>

namespace RIDAVIZ {
namespace Client {

// "512 byte", "1.50 KB", "10.00 MB", ... (binary units, two decimals past the byte range).
std::string formatSize(double bytes);

// As formatSize, per second: "512 bytes/s", "1.50 KB/s", ...
std::string formatSpeed(double bytesPerSecond);

// One refresh of the progress line: backspaces, blanks and backspaces over the previous line of
// `previousLength` bytes, then the new line, so that one write replaces the line in place.
std::string progressRefresh(std::size_t previousLength, const std::string& line);

// "Uploaded <done> of <total> [ <percent>% ] " (percent with one decimal).
std::string uploadProgressText(double done, double total);

// "Downloaded <done> of <total> [ <percent>% ] " while the announced size is not passed, else
// the short form "Downloaded <done> ".
std::string downloadProgressText(double done, double total);

}  // namespace Client
}  // namespace RIDAVIZ
