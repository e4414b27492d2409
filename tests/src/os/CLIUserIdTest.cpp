/*
 * Checks that the current user id uses only base64 characters, decodes to getuid() written in
 * decimal, and is the same on a second call.
 */
#include "CLIUserId.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <string>

#include "CLIUrlUtils.h"

using namespace RIDAVIZ::Client;

TEST(CLIUserId, Base64OfTheDecimalRealUserId) {
  std::string userId = Platform::getCurrentUserId();
  EXPECT_EQ(userId.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(decodeBase64(userId), std::to_string(getuid()));
  EXPECT_EQ(Platform::getCurrentUserId(), userId);
}
