#include "ExchangeLimits.h"

#include <gtest/gtest.h>

using RIDAVIZ::Client::describeExchangeLimits;
using RIDAVIZ::Client::ExchangeLimits;
using RIDAVIZ::Client::exchangeLimits;

TEST(ExchangeLimits, WithAndWithoutATimeOut) {
  const struct Case {
    uint32_t timeout;  // -t; 0: not given
    ExchangeLimits limits;
    const char* traced;
  } cases[] = {
      // Without -t: no limit on a slow exchange, but 600 s of silence end it.
      {0, {0, 0, 1, 600}, "timeout=0 connecttimeout=0 lowspeedlimit=1 lowspeedtime=600"},
      // With -t: the whole exchange and its connection, and nothing else.
      {1, {1, 1, 0, 0}, "timeout=1 connecttimeout=1 lowspeedlimit=0 lowspeedtime=0"},
      {600, {600, 600, 0, 0}, "timeout=600 connecttimeout=600 lowspeedlimit=0 lowspeedtime=0"},
      {2147483647,
       {2147483647, 2147483647, 0, 0},
       "timeout=2147483647 connecttimeout=2147483647 lowspeedlimit=0 lowspeedtime=0"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(exchangeLimits(c.timeout) == c.limits) << c.timeout;
    EXPECT_EQ(c.traced, describeExchangeLimits(exchangeLimits(c.timeout))) << c.timeout;
  }
}
