#include "CLITransferProgress.h"

#include <gtest/gtest.h>

#include <string>

using namespace RIDAVIZ::Client;

TEST(TransferProgress, SizesAndSpeedsInBinaryUnits) {
  const double KB = 1024;
  const double MB = KB * 1024;
  const double GB = MB * 1024;
  const double TB = GB * 1024;
  struct Case {
    double value;
    const char* size;
    const char* speed;
  } cases[] = {
      {0, "0 byte", "0 bytes/s"},
      {512, "512 byte", "512 bytes/s"},
      {1023.9, "1023 byte", "1023 bytes/s"},  // the fraction is dropped, not rounded
      {1024, "1.00 KB", "1.00 KB/s"},
      {1536, "1.50 KB", "1.50 KB/s"},
      {MB - 1, "1024.00 KB", "1024.00 KB/s"},  // below 1024^2 stays in KB
      {1.5 * MB, "1.50 MB", "1.50 MB/s"},
      {10 * MB, "10.00 MB", "10.00 MB/s"},
      {GB, "1.00 GB", "1.00 GB/s"},
      {5 * GB + 0.5 * GB, "5.50 GB", "5.50 GB/s"},  // past 32 bits
      {TB, "1.00 TB", "1.00 TB/s"},
      {2048 * TB, "2048.00 TB", "2048.00 TB/s"},  // no unit past TB
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.size, formatSize(c.value)) << c.value;
    EXPECT_EQ(c.speed, formatSpeed(c.value)) << c.value;
  }
}

TEST(TransferProgress, LineTexts) {
  const double MB = 1024.0 * 1024;
  EXPECT_EQ("Uploaded 1.50 MB of 10.00 MB [ 15.0% ] ", uploadProgressText(1.5 * MB, 10 * MB));
  EXPECT_EQ("Uploaded 10.00 MB of 10.00 MB [ 100.0% ] ", uploadProgressText(10 * MB, 10 * MB));
  EXPECT_EQ("Downloaded 3.00 KB of 3.00 KB [ 100.0% ] ", downloadProgressText(3072, 3072));
  EXPECT_EQ("Downloaded 1.00 KB of 3.00 KB [ 33.3% ] ", downloadProgressText(1024, 3072));
  // No size announced, or more arrived than announced: the short form.
  EXPECT_EQ("Downloaded 3.00 KB ", downloadProgressText(3072, 0));
  EXPECT_EQ("Downloaded 4.00 KB ", downloadProgressText(4096, 3072));
  // Sizes past 4 GiB keep their exact percentage.
  const double six = 6.0 * 1024 * MB;
  EXPECT_EQ("Uploaded 4.50 GB of 6.00 GB [ 75.0% ] ", uploadProgressText(six * 0.75, six));
}

TEST(TransferProgress, RefreshErasesThePreviousLineInOneText) {
  EXPECT_EQ("abc", progressRefresh(0, "abc"));
  EXPECT_EQ("\b\b\b\b    \b\b\b\bab", progressRefresh(4, "ab"));
}
