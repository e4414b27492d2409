/*
 * Checks the masking of libcurl trace output. maskAuthorizationHeaders replaces Authorization and
 * Proxy-Authorization values, and differingBytes marks where two equal-length bodies differ, which
 * gives a secret mask. TransferTraceMask takes a request body with that mask and rewrites
 * traceMessage output so each secret run shows as <masked>, however libcurl cuts the data. It
 * hides outgoing data it cannot match when the body holds secrets. Built with a curl_infotype, it
 * hides all data of that type. SecPasswd values in URLs are masked in request headers, libcurl
 * text and Location headers.
 */
#include "CLITransferTrace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace RIDAVIZ::Client;

namespace {

const std::string kBody = "head SecPasswd1=hunter2\r\ntail";

// Marks the bytes of the first place secret appears in body, giving the mask setRequestBody
// expects.
std::vector<bool> secretOf(const std::string& body, const std::string& secret) {
  std::vector<bool> mask(body.size(), false);
  std::string::size_type at = body.find(secret);
  for (std::size_t i = 0; i < secret.size(); ++i) mask[at + i] = true;
  return mask;
}

// A fresh mask for kBody with only "hunter2" marked secret; tests take a new one each time because
// a mask keeps state between traceMessage calls.
TransferTraceMask bodyMask() {
  TransferTraceMask mask;
  mask.setRequestBody(kBody, secretOf(kBody, "hunter2"));
  return mask;
}

}  // namespace

TEST(TransferTrace, AuthorizationHeadersAreMasked) {
  struct Case {
    const char* headers;
    const char* expected;
  } cases[] = {
      {"POST /tovi/cli HTTP/1.1\r\nHost: h\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\nAccept: */*\r\n\r\n",
       "POST /tovi/cli HTTP/1.1\r\nHost: h\r\nAuthorization: <masked>\r\nAccept: */*\r\n\r\n"},
      {"authorization:Basic eA==\n", "authorization: <masked>\n"},
      {"Proxy-Authorization: Basic eA==\r\n", "Proxy-Authorization: <masked>\r\n"},
      {"Authorization: Basic eA==", "Authorization: <masked>"},
      {"X-Authorization-Hint: none\r\n", "X-Authorization-Hint: none\r\n"},
      {"", ""},
  };
  // Header names match without regard to case and only as a whole name, so X-Authorization-Hint
  // stays; the masked value gets one space after the colon and keeps its line end.
  for (const Case& c : cases) EXPECT_EQ(maskAuthorizationHeaders(c.headers), c.expected) << c.headers;
}

TEST(TransferTrace, DifferingBytesMarkTheSecretPositions) {
  std::vector<bool> expected = {false, true, true, false};
  // Equal-length texts give one flag per byte, true where they differ: "xAAy" and "xBBy" differ at
  // bytes 1 and 2.
  EXPECT_EQ(differingBytes("xAAy", "xBBy"), expected);
  EXPECT_EQ(differingBytes("", ""), std::vector<bool>());
}

TEST(TransferTrace, MaskedBodyShowsEachSecretRunOnce) {
  EXPECT_EQ(bodyMask().maskedBody(), "head SecPasswd1=<masked>\r\ntail");
}

TEST(TransferTrace, RequestDataIsMaskedWhereverThePiecesAreCut) {
  // Every cut from 0 to the full length is tried, empty pieces included, so a secret split across
  // two calls must leak neither half.
  for (std::size_t cut = 0; cut <= kBody.size(); ++cut) {
    TransferTraceMask mask = bodyMask();
    std::string traced = mask.traceMessage(CURLINFO_DATA_OUT, kBody.data(), cut);
    traced += mask.traceMessage(CURLINFO_DATA_OUT, kBody.data() + cut, kBody.size() - cut);
    EXPECT_EQ(traced.find("hunter"), std::string::npos) << cut;
    EXPECT_EQ(traced.find("unter2"), std::string::npos) << cut;
    EXPECT_NE(traced.find("<masked>"), std::string::npos) << cut;
  }
}

TEST(TransferTrace, UnknownRequestDataIsNotShownWhenTheBodyHoldsSecrets) {
  TransferTraceMask mask = bodyMask();
  // Data that does not match the body from its start is replaced whole, since it could carry a
  // secret.
  EXPECT_EQ(mask.traceMessage(CURLINFO_DATA_OUT, "hunter2", 7), "Request data:\n<NON-TRACING_DATA>");
  // Sent again (a redirect), the body is recognised from its start.
  EXPECT_EQ(mask.traceMessage(CURLINFO_DATA_OUT, kBody.data(), kBody.size()),
            "Request data:\nhead SecPasswd1=<masked>\r\ntail");
  // A third send gives the same text, so recognising the body does not depend on how often it was
  // sent.
  EXPECT_EQ(mask.traceMessage(CURLINFO_DATA_OUT, kBody.data(), kBody.size()),
            "Request data:\nhead SecPasswd1=<masked>\r\ntail");
}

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
  // A mask without a body adds only a direction prefix; CURLINFO_TEXT gets none.
  for (const Case& c : cases) EXPECT_EQ(plain.traceMessage(c.type, "abc", 3), c.expected);

  TransferTraceMask upload(CURLINFO_DATA_OUT);
  // A mask built for CURLINFO_DATA_OUT hides all data of that type but leaves incoming data shown.
  EXPECT_EQ(upload.traceMessage(CURLINFO_DATA_OUT, "abc", 3), "Request data:\n<NON-TRACING_DATA>");
  EXPECT_EQ(upload.traceMessage(CURLINFO_DATA_IN, "abc", 3), "Response data:\nabc");
}

TEST(TransferTrace, PasswordAnswersInTransferUrlsAreMasked) {
  TransferTraceMask mask(CURLINFO_DATA_OUT);
  const std::string request =
      "PUT /tovi/upload/firmware?SecPasswdFirmwareAuth=p%40ss&action=upload HTTP/1.1\r\n"
      "Authorization: Basic YWRtaW46c2VjcmV0\r\n\r\n";
  // The percent-encoded value is masked up to the '&' that ends it, and the Authorization header
  // in the same trace is masked too.
  EXPECT_EQ(
      "Request header:\nPUT /tovi/upload/firmware?SecPasswdFirmwareAuth=<masked>&action=upload HTTP/1.1\r\n"
      "Authorization: <masked>\r\n\r\n",
      mask.traceMessage(CURLINFO_HEADER_OUT, request.data(), request.size()));
  // A redirect names the URL again in libcurl's own text and in the Location header.
  const std::string text = "Issue another request to this URL: 'http://h/x?SecPasswdA=s'\n";
  EXPECT_EQ("Issue another request to this URL: 'http://h/x?SecPasswdA=<masked>'\n",
            mask.traceMessage(CURLINFO_TEXT, text.data(), text.size()));
  const std::string location = "Location: http://h/x?SecPasswdA=s\r\n";
  EXPECT_EQ("Response header:\nLocation: http://h/x?SecPasswdA=<masked>\r\n",
            mask.traceMessage(CURLINFO_HEADER_IN, location.data(), location.size()));
}
