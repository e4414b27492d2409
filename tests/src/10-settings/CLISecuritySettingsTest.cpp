/*
 * Tests reading and writing the process-wide security level kept in a settings file. The fixture
 * points RIDAVIZ_CONFIG_DIR at a fresh temporary directory, so readSettings and writeSettings
 * touch only that directory. It puts the singleton's level back when it is destroyed.
 * readWithLevel sets a known starting level first, so a read that leaves the level alone can be
 * told apart from one that sets it.
 */
#include "CLISecuritySettings.h"

#include <gtest/gtest.h>
#include <fstream>
#include <optional>
#include <string>

#include "CLIException.h"
#include "CodeOf.h"
#include "ScopedEnvironment.h"

using RIDAVIZ::Client::SecurityLevel;
using RIDAVIZ::Client::SecuritySettings;
using RIDAVIZ::Testing::ScopedEnvironment;
using RIDAVIZ::Testing::TempDirectory;

namespace {

// The name under which the settings are looked for. The tests write and read this file directly to
// check the singleton.
const char kFileName[] = "ridaviz_security.conf";

// Points the configuration directory at a fresh directory and puts the process-wide level back
// afterwards, so that other tests in the same process see the level they started with.
class SecuritySettingsTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so _temp exists before _configDir points the variable
  // at it. The level is saved before any test changes it.
  SecuritySettingsTest()
      : _configDir("RIDAVIZ_CONFIG_DIR", _temp.path()),
        _settings(SecuritySettings::getInstance()),
        _savedLevel(_settings.getSecurityLevel()) {}
  ~SecuritySettingsTest() override { _settings.setSecurityLevel(_savedLevel); }

  std::string settingsPath() const { return _temp.path(kFileName); }

  void writeSettingsFile(const std::string& bytes) {
    // Truncating makes each case start from exactly these bytes, with nothing left from an earlier
    // case.
    std::ofstream(settingsPath(), std::ios::binary | std::ios::trunc) << bytes;
  }

  std::string readSettingsFile() const {
    std::ifstream in(settingsPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Reads the settings with `before` as the current level; the code of the CLIException thrown,
  // or -1.
  int32_t readWithLevel(SecurityLevel before) {
    // Starting from a fixed level makes "unchanged" observable: a file with no valid entry leaves
    // this level in place.
    _settings.setSecurityLevel(before);
    try {
      _settings.readSettings();
    } catch (const RIDAVIZ::Utils::CLIException& e) {
      return e.getCode();
    }
    return -1;
  }

  TempDirectory _temp;
  ScopedEnvironment _configDir;
  SecuritySettings& _settings;
  SecurityLevel _savedLevel;
};

}  // namespace

TEST_F(SecuritySettingsTest, ReadsTheLevelFromTheSettingsFile) {
  const struct {
    std::optional<std::string> content;  // nullopt: no file
    SecurityLevel expected;              // starting from High
    int32_t code;
  } cases[] = {
      {std::string("SecurityLevel = low\n"), SecurityLevel::Low, -1},
      {std::string("SecurityLevel = medium\n"), SecurityLevel::Medium, -1},
      {std::string("SecurityLevel=low"), SecurityLevel::Low, -1},
      {std::string("# level\n\nSecurityLevel = medium\nSecurityLevel = low\n"), SecurityLevel::Low, -1},
      {std::string("Other = low\n"), SecurityLevel::High, -1},             // no entry: unchanged
      {std::string("SecurityLevel = LOW\n"), SecurityLevel::High, -1},     // case matters
      {std::string("SecurityLevel = lowest\n"), SecurityLevel::High, -1},  // unknown value
      {std::string("SecurityLevel =\n"), SecurityLevel::High, 0x1000010},
      {std::string("SecurityLevel low\n"), SecurityLevel::High, 0x1000010},
      {std::nullopt, SecurityLevel::High, 0x100000e},
  };
  for (const auto& c : cases) {
    const std::string label = c.content.value_or("(no file)");
    // The file is removed first so that the nullopt case really finds no file. That case expects
    // code 0x100000e with the level untouched.
    std::remove(settingsPath().c_str());
    if (c.content) writeSettingsFile(*c.content);
    // In the cases above, the last entry wins: "medium" then "low" gives Low. Wrong case or an
    // unknown value leaves High without an error. A line without a value, or without "=", throws
    // 0x1000010 and also leaves High.
    EXPECT_EQ(readWithLevel(SecurityLevel::High), c.code) << label;
    EXPECT_EQ(_settings.getSecurityLevel(), c.expected) << label;
  }
}

TEST_F(SecuritySettingsTest, WritesTheLevelAsTheWholeFile) {
  const struct {
    SecurityLevel level;
    const char* content;
  } cases[] = {
      {SecurityLevel::Low, "SecurityLevel = low\n"},
      {SecurityLevel::Medium, "SecurityLevel = medium\n"},
      {SecurityLevel::High, "SecurityLevel = high\n"},
  };
  for (const auto& c : cases) {
    // The older file holds a comment and another key. The check below shows that writeSettings
    // replaces the whole file with a single line.
    writeSettingsFile("# an older file\nSecurityLevel = medium\nOther = kept only until rewritten\n");
    _settings.setSecurityLevel(c.level);
    _settings.writeSettings();
    EXPECT_EQ(readSettingsFile(), c.content);
    // A starting level different from the written one, so a successful read must visibly change it
    // back to c.level.
    const SecurityLevel other = c.level == SecurityLevel::High ? SecurityLevel::Low : SecurityLevel::High;
    EXPECT_EQ(readWithLevel(other), -1);
    EXPECT_EQ(_settings.getSecurityLevel(), c.level);
  }
}

TEST_F(SecuritySettingsTest, WriteFailureIsReported) {
  std::ofstream(_temp.path("plain")) << "a regular file";
  const std::string cases[] = {_temp.path("missing"), _temp.path("plain")};
  for (const std::string& directory : cases) {
    // This override lasts one iteration, on top of the fixture's. A directory that does not exist
    // and a path that is a regular file both make the write fail with 0x100000f.
    ScopedEnvironment configDir("RIDAVIZ_CONFIG_DIR", directory);
    EXPECT_EQ(RIDAVIZ::Testing::codeOf([&] { _settings.writeSettings(); }), 0x100000f) << directory;
  }
}
