/*
 * Drives ProgressLine, which renders a one-line transfer progress text and paces how often it is
 * refreshed. Every refresh after the first prefixes its text with backspaces, spaces and
 * backspaces as long as the line shown before, so a terminal overwrites that line in place.
 * isShown tells whether a line is on screen yet.
 */
#include "ProgressLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace RIDAVIZ::Client;

namespace {

// Builds what the progress line emits to wipe a previous text of the given length: back over it,
// blank it, back again; for length 3 that is nine characters.
std::string erase(std::size_t length) {
  return std::string(length, '\b') + std::string(length, ' ') + std::string(length, '\b');
}

}  // namespace

// A refresh with the same byte count as before reads as stalled; a zero speed drops the "at" part
// but keeps the trailing space; once all bytes are sent, a repeat reads as processing rather than
// stalled. The percentage is 1.5 of 10 MB, 15.0%.
TEST(ProgressLine, LinesOfAnUpload) {
  ProgressLine progress(ProgressLine::Direction::Upload);
  const double MB = 1024.0 * 1024;
  EXPECT_FALSE(progress.isShown());
  const std::string first = "Uploaded 1.50 MB of 10.00 MB [ 15.0% ] at 512.00 KB/s";
  EXPECT_EQ(progress.refresh(1.5 * MB, 10 * MB, 512 * 1024), first);
  EXPECT_TRUE(progress.isShown());
  // No progress since: stalled, the previous line erased.
  const std::string stalled = "Uploaded 1.50 MB of 10.00 MB [ 15.0% ] -STALLED-";
  EXPECT_EQ(progress.refresh(1.5 * MB, 10 * MB, 512 * 1024), erase(first.size()) + stalled);
  // Grown, with no speed known: no speed shown.
  const std::string grown = "Uploaded 10.00 MB of 10.00 MB [ 100.0% ] ";
  EXPECT_EQ(progress.refresh(10 * MB, 10 * MB, 0), erase(stalled.size()) + grown);
  // Everything sent and the server still working.
  EXPECT_EQ(progress.refresh(10 * MB, 10 * MB, 7), erase(grown.size()) + grown + "-PROCESSING-");
}

// With a total of zero only the amount moved is shown; the erase length 19 is the length of
// "Downloaded 4.00 KB " with its trailing space.
TEST(ProgressLine, LinesOfADownload) {
  ProgressLine progress(ProgressLine::Direction::Download);
  EXPECT_EQ(progress.refresh(1024, 3072, 2048), "Downloaded 1.00 KB of 3.00 KB [ 33.3% ] at 2.00 KB/s");
  const std::size_t length = std::string("Downloaded 1.00 KB of 3.00 KB [ 33.3% ] at 2.00 KB/s").size();
  EXPECT_EQ(progress.refresh(1024, 3072, 2048),
            erase(length) + "Downloaded 1.00 KB of 3.00 KB [ 33.3% ] -STALLED-");
  ProgressLine unknown(ProgressLine::Direction::Download);
  EXPECT_EQ(unknown.refresh(4096, 0, 0), "Downloaded 4.00 KB ");
  EXPECT_EQ(unknown.refresh(4096, 0, 0), erase(19) + "Downloaded 4.00 KB -STALLED-");
}

// due says yes at most once a second and counts from the last time it said yes: 999 ms after the
// start is too early, 1 s is due, and 1500 ms is only 500 ms after that. makeDue lets the next
// check pass at once.
TEST(ProgressLine, AtMostOneRefreshASecond) {
  ProgressLine progress;
  const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  EXPECT_TRUE(progress.due(start));
  EXPECT_FALSE(progress.due(start + std::chrono::milliseconds(999)));
  EXPECT_TRUE(progress.due(start + std::chrono::seconds(1)));
  EXPECT_FALSE(progress.due(start + std::chrono::milliseconds(1500)));
  progress.makeDue();
  EXPECT_TRUE(progress.due(start + std::chrono::milliseconds(1500)));
}
