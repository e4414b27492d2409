#include "DirectoryCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ScopedEnvironment.h"
#include "StoreExceptions.h"

namespace {

namespace fs = std::filesystem;
using Daxo::EXCEPTIONS::StoreRefusedException;
using RIDAVIZ::Testing::TempDirectory;

// The refusal's text, or "" when the directory passes.
std::string refusal(const std::string& directory, const Vexa::DirectoryOwner& owner) {
  try {
    Vexa::checkStoreDirectory(directory, owner);
    return "";
  } catch (const StoreRefusedException& e) {
    return e.getMessage();
  }
}

bool privateGroup(unsigned, const std::string&) { return false; }
bool sharedGroup(unsigned, const std::string&) { return true; }

// A home with the store three levels below it, every directory 0700 and the test user's.
class DirectoryCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = top.path() + "/home";
    store = home + "/data/app/cert";
    fs::create_directories(store);
    for (const std::string& path : {home, home + "/data", home + "/data/app", store})
      ::chmod(path.c_str(), 0700);
    owner.uid = static_cast<unsigned>(::geteuid());
    owner.gid = static_cast<unsigned>(::getegid());
    owner.name = "someone";
    owner.home = home;
    owner.groupShared = sharedGroup;
  }
  TempDirectory top;
  std::string home;
  std::string store;
  Vexa::DirectoryOwner owner;
};

TEST_F(DirectoryCheckTest, EachDirectoryUpToTheHomeIsCheckedAndTheFirstFailureNamed) {
  EXPECT_EQ(refusal(store, owner), "");
  struct Case {
    std::string directory;
    mode_t mode;
    std::string why;
  } cases[] = {
      {store, 0702, "others can write it (mode 0702)"},
      {home + "/data", 0777, "others can write it (mode 0777)"},
      {home, 0720, "its group " + std::to_string(::getegid()) + " can write it (mode 0720)"},
  };
  for (const Case& c : cases) {
    ::chmod(c.directory.c_str(), c.mode);
    EXPECT_EQ(refusal(store, owner), "Refusing the store directory " + c.directory + ": " + c.why);
    ::chmod(c.directory.c_str(), 0700);
  }
  // Above the home nothing is checked: its parent may be anything.
  ::chmod(top.path().c_str(), 0777);
  EXPECT_EQ(refusal(store, owner), "");
  ::chmod(top.path().c_str(), 0700);
}

TEST_F(DirectoryCheckTest, AGroupWriteIsAcceptedOnlyForTheUsersPrivateGroup) {
  ::chmod(store.c_str(), 0770);
  EXPECT_NE(refusal(store, owner), "");
  owner.groupShared = privateGroup;
  EXPECT_EQ(refusal(store, owner), "");
  owner.gid += 1;  // the directory's group is not the user's primary group
  EXPECT_NE(refusal(store, owner), "");
}

TEST_F(DirectoryCheckTest, ALinkInPlaceOfTheStoreIsRefusedAndMissingDirectoriesAreSkipped) {
  fs::rename(store, home + "/elsewhere");
  fs::create_directory_symlink(home + "/elsewhere", store);
  EXPECT_EQ(refusal(store, owner), "Refusing the store directory " + store + ": it is a symbolic link");
  fs::remove(store);
  EXPECT_EQ(refusal(store + "/not/yet", owner), "");
  EXPECT_NE(refusal("relative/path", owner), "");
}

TEST_F(DirectoryCheckTest, LinksAboveTheStoreAreFollowedAndWhatTheyLeadThroughIsJudged) {
  // The user's own links (absolute or relative) above the store: the walk goes on at the target.
  const std::string disk = top.path() + "/disk";
  fs::create_directory(disk);
  ::chmod(disk.c_str(), 0700);
  fs::rename(home + "/data", disk + "/data");
  for (const std::string& target :
       {disk + "/data", std::string("../disk/data"), std::string("./../disk/./data")}) {
    fs::create_directory_symlink(target, home + "/data");
    EXPECT_EQ(refusal(store, owner), "") << target;
    EXPECT_EQ(refusal(store + "/not/yet", owner), "") << target;
    fs::remove(home + "/data");
  }
  fs::create_directory_symlink(disk + "/data", home + "/data");
  // A directory the link leads through is judged as any other, outside the home too.
  ::chmod(disk.c_str(), 0777);
  EXPECT_EQ(refusal(store, owner),
            "Refusing the store directory " + disk + ": others can write it (mode 0777)");
  ::chmod(disk.c_str(), 0700);
  ::chmod((disk + "/data").c_str(), 0720);
  EXPECT_EQ(refusal(store, owner), "Refusing the store directory " + disk + "/data: its group " +
                                       std::to_string(::getegid()) + " can write it (mode 0720)");
  ::chmod((disk + "/data").c_str(), 0700);
  // A link of another user is refused, whatever it leads to.
  if (::geteuid() == 0) {
    ASSERT_EQ(0, ::lchown((home + "/data").c_str(), 65534, 65534));
    EXPECT_EQ(refusal(store, owner), "Refusing the store directory " + home +
                                         "/data: it is a symbolic link that belongs to user 65534");
    ASSERT_EQ(0, ::lchown((home + "/data").c_str(), 0, 0));
    EXPECT_EQ(refusal(store, owner), "");
  }
  // Links that lead to each other end the walk.
  fs::remove(home + "/data");
  fs::create_directory_symlink(home + "/loop", home + "/data");
  fs::create_directory_symlink(home + "/data", home + "/loop");
  EXPECT_EQ(refusal(store, owner),
            "Refusing the store directory " + home + "/data: too many levels of symbolic links");
}

TEST_F(DirectoryCheckTest, AnotherOwnerIsRefusedRootAndRootsStickyDirectoriesPass) {
  owner.uid += 1;
  if (::geteuid() == 0) {
    // Root's directories on the way pass for every user, and so does a root-owned sticky directory
    // open to all; the store directory itself must be the user's.
    EXPECT_EQ(refusal(store, owner), "Refusing the store directory " + store + ": it belongs to user 0");
    ASSERT_EQ(0, ::chown(store.c_str(), owner.uid, owner.gid));
    EXPECT_EQ(refusal(store, owner), "");
    ::chmod(home.c_str(), 01777);
    EXPECT_EQ(refusal(store, owner), "");
    ::chmod(home.c_str(), 0777);
    EXPECT_EQ(refusal(store, owner),
              "Refusing the store directory " + home + ": others can write it (mode 0777)");
    ::chmod(home.c_str(), 0700);
    ASSERT_EQ(0, ::chown(store.c_str(), 0, 0));
    // Root's own store directory open to all passes no longer for its sticky bit: others could add
    // names to it.
    owner.uid = 0;
    ::chmod(store.c_str(), 01777);
    EXPECT_EQ(refusal(store, owner),
              "Refusing the store directory " + store + ": others can write it (mode 1777)");
    ::chmod(home.c_str(), 01777);
    ::chmod(store.c_str(), 0700);
    EXPECT_EQ(refusal(store, owner), "");
    ::chmod(home.c_str(), 0700);
  } else {
    // The walk meets the home first.
    EXPECT_EQ(refusal(store, owner),
              "Refusing the store directory " + home + ": it belongs to user " + std::to_string(::geteuid()));
  }
  // Outside the home, the walk goes up to "/".
  owner = Vexa::currentDirectoryOwner();
  owner.home = "/nonexistent-home";
  ::chmod(top.path().c_str(), 0777);
  EXPECT_NE(refusal(store, owner).find(top.path()), std::string::npos);
  ::chmod(top.path().c_str(), 0700);
}

}  // namespace
