#include "CLISecurityLevelOptions.h"

#include <gtest/gtest.h>

#include <string>

#include "CLICommandLine.h"
#include "CodeOf.h"

using RIDAVIZ::Client::applySecurityLevelOptions;
using RIDAVIZ::Client::CommandLine;
using RIDAVIZ::Testing::codeOf;

// Only the three lower-case names set a level; anything else fails before the settings are read
// or written.
TEST(SecurityLevelOptions, RejectsLevelNamesOtherThanTheThree) {
  for (const char* value : {"Medium", "HIGH", "", "lowest", "low ", "0"}) {
    CommandLine commandLine;
    commandLine.parse({"ridaviz", "--securityLevel", value}, [](const CommandLine&) {});
    EXPECT_EQ(codeOf([&] { applySecurityLevelOptions(commandLine); }), 0x1000018) << "[" << value << "]";
  }
}
