/*
 * Checks two helpers for HTTP origins: urlHostOf, which turns a socket address into the host part
 * of a URL, and isSameOrigin, which decides whether a redirect Location stays on the origin of the
 * current request.
 */
#include "HttpOrigin.h"

#include <gtest/gtest.h>

using namespace RIDAVIZ::Client;

// Addresses holding a colon are bracketed exactly once, and a zone index written with a bare "%"
// is escaped to "%25", while one already escaped is left alone.
TEST(HttpOrigin, UrlHostBracketsIpv6Literals) {
  struct Case {
    const char* address;
    const char* host;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"storage.example", "storage.example"},
      {"::1", "[::1]"},
      {"[::1]", "[::1]"},
      {"fe80::1%eth0", "[fe80::1%25eth0]"},
      {"[fe80::1%eth0]", "[fe80::1%25eth0]"},
      {"[fe80::1%25eth0]", "[fe80::1%25eth0]"},
      {"2001:db8::7", "[2001:db8::7]"},
  };
  for (const Case& c : cases) EXPECT_EQ(urlHostOf(c.address), c.host) << c.address;
}

// Relative targets resolve against the current URL and match; absolute ones must agree on scheme
// and host, both compared without regard to case, and on port, where a missing port stands for the
// scheme's default, 80 or 443 as the last three checks show. Scheme-relative targets naming
// another host and unparsable ones do not match.
TEST(HttpOrigin, RedirectTargetsOfTheSameOriginOnly) {
  const char* origin = "http://127.0.0.1:8080";
  const char* current = "http://127.0.0.1:8080/tovi/cli";
  struct Case {
    const char* location;
    bool same;
  } cases[] = {
      {"/tovi/cli2", true},
      {"cli2?x=1", true},
      {"http://127.0.0.1:8080/elsewhere", true},
      {"HTTP://127.0.0.1:8080/elsewhere", true},
      {"http://127.0.0.1:8081/tovi/cli", false},
      {"http://127.0.0.2:8080/tovi/cli", false},
      {"https://127.0.0.1:8080/tovi/cli", false},
      {"http://127.0.0.1/tovi/cli", false},
      {"//127.0.0.2:8080/x", false},
      {"http://user@127.0.0.2:8080/", false},
      {"http://[::1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSameOrigin(origin, current, c.location), c.same) << c.location;
  EXPECT_TRUE(isSameOrigin("https://h:443", "https://h/a", "https://H/b"));
  EXPECT_TRUE(isSameOrigin("https://h:443", "https://h/a", "https://h:443/b"));
  EXPECT_TRUE(isSameOrigin("http://[::1]:80", "http://[::1]/a", "http://[::1]:80/b"));
}
