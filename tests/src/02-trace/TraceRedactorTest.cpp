#include "TraceRedactor.h"

#include <gtest/gtest.h>

#include <string>

using KeldDebug::TraceRedactor;

TEST(TraceRedactor, PatternsAreMaskedWithoutRegistration) {
  struct Case {
    std::string message;
    std::string expected;
  } cases[] = {
      {"Authorization: Basic YWRtaW46c2VjcmV0", "Authorization: <masked>"},
      {"Request header:\nPOST /tovi/cli HTTP/1.1\r\nauthorization:Basic eA==\r\nAccept: */*\r\n",
       "Request header:\\nPOST /tovi/cli HTTP/1.1\\r\\nauthorization:<masked>\\r\\nAccept: */*"},
      {"PROXY-AUTHORIZATION :  Basic eA==\r\n", "PROXY-AUTHORIZATION :  <masked>"},
      {"[HTTP/2] [1] [authorization: Basic eA==]", "[HTTP/2] [1] [authorization: <masked>]"},
      {"X-Authorization-Hint: none", "X-Authorization-Hint: none"},
      {"Authorization", "Authorization"},
      {"GET /tovi/download/t?SecPasswd12=hunter%202&action=download HTTP/1.1",
       "GET /tovi/download/t?SecPasswd12=<masked>&action=download HTTP/1.1"},
      {"EXTRA_IN 40\r\nProtocolVersion=2\r\nSecPasswdab=x y\r\nSilent=true",
       "EXTRA_IN 40\\r\\nProtocolVersion=2\\r\\nSecPasswdab=<masked>\\r\\nSilent=true"},
      {"Stripping URL parameters from f.txt?secpasswd7=abc",
       "Stripping URL parameters from f.txt?secpasswd7=<masked>"},
      {"Issue another request to this URL: 'http://h/x?SecPasswdA=s'",
       "Issue another request to this URL: 'http://h/x?SecPasswdA=<masked>'"},
      {"Location: http://h/x?SecPasswdA=s\r\n", "Location: http://h/x?SecPasswdA=<masked>"},
      {"GET /x?a=1&SecPasswd=s1&SecPasswdB=s2 HTTP/1.1",
       "GET /x?a=1&SecPasswd=<masked>&SecPasswdB=<masked> HTTP/1.1"},
      {"Referer: http://h/x?SecPasswdA=secret", "Referer: http://h/x?SecPasswdA=<masked>"},
      {"'http://h/x?SecPasswdA=secret#frag'", "'http://h/x?SecPasswdA=<masked>#frag'"},
      {"/x?SecPasswd&b=1", "/x?SecPasswd&b=1"},
      {"GET /x?SecPasswd1=s HTTP/1.1", "GET /x?SecPasswd1=<masked> HTTP/1.1"},
      {"SecPasswd=", "SecPasswd="},
      {"SecPasswdDescription: UGxlYXNl", "SecPasswdDescription: UGxlYXNl"},
      {"proxy http://alice:s3cret@127.0.0.1:3128/ used", "proxy http://<masked>@127.0.0.1:3128/ used"},
      {"https://127.0.0.1:443/tovi/cli?a=b@c", "https://127.0.0.1:443/tovi/cli?a=b@c"},
      {"line\nforged 2026 ERROR x", "line\\nforged 2026 ERROR x"},
      {std::string("a\x1b[31mb\x7f\0c", 10), "a\\x1b[31mb\\x7f\\x00c"},
      {"tab\there", "tab\\there"},
      {"text\r\n\n", "text"},
      {"\n", ""},
      {"", ""},
  };
  TraceRedactor redactor;
  for (const Case& c : cases) EXPECT_EQ(redactor.redact(c.message), c.expected) << c.message;
}

TEST(TraceRedactor, RegisteredSecretsAreMaskedInEveryEncoding) {
  TraceRedactor redactor;
  redactor.addSecret("p@ss word");
  redactor.addSecret("");
  struct Case {
    const char* message;
    const char* expected;
  } cases[] = {
      {"password p@ss word.", "password <masked>."},
      {"q=p%40ss%20word&", "q=<masked>&"},
      {"q=p%40ss+word", "q=<masked>"},
      {"b64 cEBzcyB3b3Jk end", "b64 <masked> end"},
      {"hex 7040737320776f7264", "hex <masked>"},
      {"HEX 7040737320776F7264", "HEX <masked>"},
      {"p@ss word p@ss word", "<masked> <masked>"},
      {"p@ss wor", "p@ss wor"},
  };
  for (const Case& c : cases) EXPECT_EQ(redactor.redact(c.message), c.expected) << c.message;
}

TEST(TraceRedactor, OverlappingSecretsBecomeOneMask) {
  TraceRedactor redactor;
  redactor.addSecret("abcd");
  redactor.addSecret("cdef");
  EXPECT_EQ(redactor.redact("xabcdefy"), "x<masked>y");
}
