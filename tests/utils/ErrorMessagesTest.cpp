/*
 * Checks only that error code 0 maps to the message "Success".
 */
#include "ErrorMessages.h"

#include <gtest/gtest.h>

TEST(ErrorMessages, Placeholder) { EXPECT_STREQ(RIDAVIZ::Utils::getErrorMessage(0), "Success"); }
