#include "CLIUserId.h"

#include <unistd.h>

#include <gtest/gtest.h>

// The id names the user's secure storage: the same user must get the same text from every version.
TEST(CLIUserId, LiteralIdsOfUsers) {
  using RIDAVIZ::Client::Platform::getUserId;
  const struct {
    uid_t uid;
    const char* id;
  } cases[] = {
      {0, "MA=="}, {7, "Nw=="}, {1000, "MTAwMA=="}, {65534, "NjU1MzQ="}, {4294967294u, "NDI5NDk2NzI5NA=="},
  };
  for (const auto& c : cases) EXPECT_EQ(getUserId(c.uid), c.id) << c.uid;
  EXPECT_EQ(RIDAVIZ::Client::Platform::getCurrentUserId(), getUserId(getuid()));
}
