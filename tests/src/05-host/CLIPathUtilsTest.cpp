/*
 * Tests CLIPath: join, the per-user data directory from XDG_DATA_HOME or HOME, the
 * password-database fallback of findUserHome, the configuration directory from RIDAVIZ_CONFIG_DIR,
 * the mapping from an install prefix to its sysconf directory, and the directory of the running
 * executable. Environment variables are changed through ScopedEnvironment, which puts them back
 * when its scope ends, and files are made only under a TempDirectory.
 */
#include "CLIPathUtils.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "CLIException.h"
#include "CodeOf.h"
#include "ScopedEnvironment.h"

using namespace RIDAVIZ::Client;
using RIDAVIZ::Testing::ScopedEnvironment;
using RIDAVIZ::Testing::TempDirectory;

namespace {

// stat follows symbolic links; a missing path gives false.
bool isDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// join always puts exactly one "/" between its arguments, even after an existing separator or with
// an empty side.
TEST(CLIPathUtils, Join) {
  const struct {
    const char* directory;
    const char* name;
    const char* path;
  } cases[] = {
      {"/etc", "ridaviz_security.conf", "/etc/ridaviz_security.conf"},
      {"/etc/", "x", "/etc//x"},  // a separator already there is kept
      {"", "x", "/x"},
      {"dir", "", "dir/"},
      {"a b", "c/d", "a b/c/d"},
  };
  for (const auto& c : cases) EXPECT_EQ(CLIPath::join(c.directory, c.name), c.path);
}

// An absolute XDG_DATA_HOME is used as it is; a relative, empty or unset one falls back to
// HOME/.local/share.
TEST(CLIPathUtils, UserHomeFollowsXdgDataHomeAndHome) {
  TempDirectory temp;
  const std::string home = temp.path("home");
  const std::string homeData = home + "/.local/share";
  const std::string xdg = temp.path("xdg/nested/data");
  const struct {
    std::optional<std::string> xdgDataHome;
    std::string expected;
  } cases[] = {
      {xdg, xdg},                                // absolute: taken, created with its parents
      {std::string("relative/data"), homeData},  // relative: ignored
      {std::string(""), homeData},               // empty: as if unset
      {std::nullopt, homeData},
  };
  ScopedEnvironment homeVariable("HOME", home);
  for (const auto& c : cases) {
    ScopedEnvironment xdgVariable("XDG_DATA_HOME", c.xdgDataHome);
    // Each case starts from an empty temporary directory, so the isDirectory check shows that
    // getUserHome created the directory itself, missing parents included.
    std::filesystem::remove_all(temp.path());
    std::filesystem::create_directories(temp.path());
    EXPECT_EQ(CLIPath::getUserHome(), c.expected) << c.xdgDataHome.value_or("(unset)");
    EXPECT_TRUE(isDirectory(c.expected)) << c.expected;
    // A second call finds the directory in place.
    EXPECT_EQ(CLIPath::getUserHome(), c.expected);
  }
  // The relative XDG_DATA_HOME was never created relative to the working directory.
  EXPECT_FALSE(std::filesystem::exists(temp.path("relative")));
}

// A HOME that is not an absolute path names no per-user directory: the password database does.
TEST(CLIPathUtils, UserHomeWithoutAnAbsoluteHomeComesFromThePasswordDatabase) {
  struct passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const std::string expected = std::string(entry->pw_dir) + "/.local/share";
  ScopedEnvironment xdgVariable("XDG_DATA_HOME", std::nullopt);
  // Relative paths, ".", an empty value, "~" and an unset HOME all count as not absolute.
  const std::optional<std::string> cases[] = {std::string("relative/home"), std::string("."), std::string(""),
                                              std::string("~"), std::nullopt};
  for (const auto& home : cases) {
    ScopedEnvironment homeVariable("HOME", home);
    EXPECT_EQ(CLIPath::findUserHome(), expected) << home.value_or("(unset)");
  }
  ScopedEnvironment homeVariable("HOME", std::string("/some/home"));
  // An absolute HOME is taken ahead of the password database.
  EXPECT_EQ(CLIPath::findUserHome(), "/some/home/.local/share");
}

// XDG_DATA_HOME naming a regular file, or a path below one, cannot be created as a directory and
// throws with error code 0x1000002.
TEST(CLIPathUtils, UserHomeThatCannotBeCreatedFails) {
  TempDirectory temp;
  std::ofstream(temp.path("file")) << "not a directory";
  const std::string cases[] = {temp.path("file"), temp.path("file/data")};
  for (const std::string& xdg : cases) {
    ScopedEnvironment xdgVariable("XDG_DATA_HOME", xdg);
    EXPECT_EQ(RIDAVIZ::Testing::codeOf([] { CLIPath::getUserHome(); }), 0x1000002) << xdg;
  }
}

// An empty RIDAVIZ_CONFIG_DIR counts as unset and falls back to the build-time RIDAVIZ_SYSCONFDIR.
TEST(CLIPathUtils, ConfigDirFollowsEnvironment) {
  {
    ScopedEnvironment variable("RIDAVIZ_CONFIG_DIR", std::string("/some/where"));
    EXPECT_EQ(CLIPath::getConfigDir(), "/some/where");
  }
  const std::optional<std::string> unsetCases[] = {std::nullopt, std::string("")};
  for (const auto& value : unsetCases) {
    ScopedEnvironment variable("RIDAVIZ_CONFIG_DIR", value);
    EXPECT_EQ(CLIPath::getConfigDir(), RIDAVIZ_SYSCONFDIR);
  }
}

// The prefix is the binary directory minus "/lib/ridaviz", e.g. "/usr/local/lib/ridaviz" gives
// "/usr/local" plus "/etc". The prefixes "/usr" and "/" map to "/etc", "/opt/vendor" to
// "/etc/opt/vendor", and "/opt" alone to "/opt/etc". A directory not ending in exactly
// lib/ridaviz, or an empty relative name, gives the third argument.
TEST(CLIPathUtils, InstallSysconfDirFollowsTheInstallPrefix) {
  const struct {
    const char* binDirectory;
    const char* relative;
    const char* expected;
  } cases[] = {
      {"/usr/lib/ridaviz", "etc", "/etc"},
      {"/lib/ridaviz", "etc", "/etc"},
      {"/usr/local/lib/ridaviz", "etc", "/usr/local/etc"},
      {"/tmp/x y/lib/ridaviz", "etc", "/tmp/x y/etc"},
      {"/opt/vendor/lib/ridaviz", "etc", "/etc/opt/vendor"},
      {"/opt/lib/ridaviz", "etc", "/opt/etc"},
      {"/home/u/.local/lib/ridaviz", "conf", "/home/u/.local/conf"},
      // Outside the install layout, or a build that pinned an absolute directory: the built one.
      {"/src/ridaviz/build/bin", "etc", "/built/etc"},
      {"/usr/lib/ridaviz2", "etc", "/built/etc"},
      {"/usr/lib/ridaviz/sub", "etc", "/built/etc"},
      {"ridaviz", "etc", "/built/etc"},
      {"", "etc", "/built/etc"},
      {"/usr/lib/ridaviz", "", "/built/etc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CLIPath::installSysconfDir(c.binDirectory, c.relative, "/built/etc"), c.expected)
        << c.binDirectory << " " << c.relative;
  }
}

// The directory must be absolute with no trailing "/", and joined with "ridaviz_tests" it must
// name this process's executable, so the test binary must carry that name.
TEST(CLIPathUtils, BinDirHoldsTheRunningExecutable) {
  std::string directory = CLIPath::getBinDir();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory[0], '/');
  EXPECT_NE(directory.back(), '/');
  EXPECT_TRUE(std::filesystem::equivalent(CLIPath::join(directory, "ridaviz_tests"), "/proc/self/exe"));
}
