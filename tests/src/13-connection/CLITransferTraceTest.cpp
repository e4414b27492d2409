#include "CLITransferTrace.h"

#include <gtest/gtest.h>

using namespace RIDAVIZ::Client;

TEST(TransferTrace, PrefixesAndTheMaskedType) {
  TransferTraceMask plain;
  struct Case {
    curl_infotype type;
    const char* expected;
  } cases[] = {
      {CURLINFO_TEXT, "abc"},
      {CURLINFO_HEADER_IN, "Response header:\nabc"},
      {CURLINFO_HEADER_OUT, "Request header:\nabc"},
      {CURLINFO_DATA_IN, "Response data:\nabc"},
      {CURLINFO_DATA_OUT, "Request data:\nabc"},
      {CURLINFO_SSL_DATA_IN, "Response SSL data:\nabc"},
      {CURLINFO_SSL_DATA_OUT, "Request SSL data:\nabc"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain.traceMessage(c.type, "abc", 3), c.expected);

  TransferTraceMask upload(CURLINFO_DATA_OUT);
  EXPECT_EQ(upload.traceMessage(CURLINFO_DATA_OUT, "abc", 3), "Request data:\n<NON-TRACING_DATA>");
  EXPECT_EQ(upload.traceMessage(CURLINFO_DATA_IN, "abc", 3), "Response data:\nabc");
}
