#include "CLICertificate.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>

using RIDAVIZ::Client::CLICertificate;

namespace {

const char kIssuer[] = "CN=Test CA,O=Example";
const char kSubject[] = "CN=server.example,O=Example";
// Stands for the DER encoding: the record only digests it.
const char kDer[] = "abc";
const char kDerFingerprint[] =
    "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD";

// The lines of sample()'s block after the first.
const char kSampleBlockAfterIssuer[] =
    "Subject:    CN=server.example,O=Example\n"
    "Valid from: 2012-03-05 14:22:10 Z\n"
    "Valid to:   2022-03-05 14:22:10 Z\n"
    "Serial:     0A1B\n"
    "Id:         1030158898\n"
    "SHA-256:    "
    "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD\n";

CLICertificate sample() {
  return CLICertificate(kIssuer, kSubject, "20120305142210Z", "20220305142210Z", "0A1B", kDer);
}

std::string numbered(const CLICertificate& certificate, unsigned number, unsigned width) {
  std::ostringstream out;
  certificate.printNumbered(out, number, width);
  return out.str();
}

}  // namespace

TEST(CLICertificate, ReformatDate) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"20120305142210Z", "2012-03-05 14:22:10 Z"},
      {"99991231235959Z", "9999-12-31 23:59:59 Z"},
      {"20000229000000Z", "2000-02-29 00:00:00 Z"},  // a leap day
      {"14000101000000Z", "1400-01-01 00:00:00 Z"},
      // Anything else stays as received.
      {"120305142210Z", "120305142210Z"},  // two-digit year (UTCTime)
      {"", ""},
      {"20120305142210", "20120305142210"},      // no zone letter
      {"20120305142210z", "20120305142210z"},    // lower-case zone letter
      {"20120305142210Z ", "20120305142210Z "},  // trailing text
      {"2012030514221.Z", "2012030514221.Z"},
      {"20121305142210Z", "20121305142210Z"},  // month 13
      {"20120005142210Z", "20120005142210Z"},  // month 0
      {"20120230142210Z", "20120230142210Z"},  // 30 February
      {"19000229000000Z", "19000229000000Z"},  // not a leap year
      {"20120305242210Z", "20120305242210Z"},  // hour 24
      {"20120305146010Z", "20120305146010Z"},  // minute 60
      {"20120305142260Z", "20120305142260Z"},  // second 60
      {"13991231235959Z", "13991231235959Z"},  // before the supported range
      {"2012-03-05 14:22:10 Z", "2012-03-05 14:22:10 Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(CLICertificate::reformatDate(c.in), c.out) << c.in;
}

TEST(CLICertificate, FieldsAndId) {
  const struct {
    const char* issuer;
    const char* subject;
    const char* notBefore;
    const char* notAfter;
    const char* serial;
    const char* validFrom;
    const char* validTo;
    const char* id;
  } cases[] = {
      {kIssuer, kSubject, "20120305142210Z", "20220305142210Z", "0A1B", "2012-03-05 14:22:10 Z",
       "2022-03-05 14:22:10 Z", "1030158898"},
      // Dates that do not convert keep their text; the Id is that of the raw texts.
      {kIssuer, kSubject, "120305142210Z", "220305142210Z", "0A1B", "120305142210Z", "220305142210Z",
       "2615272321"},
      // A CRC value below 10^9 keeps ten digits, zero-padded.
      {"CN=A", "CN=B", "20200101000000Z", "20300101000000Z", "1B", "2020-01-01 00:00:00 Z",
       "2030-01-01 00:00:00 Z", "0003164581"},
      {"", "", "", "", "", "", "", "0000000000"},
  };
  for (const auto& c : cases) {
    CLICertificate certificate(c.issuer, c.subject, c.notBefore, c.notAfter, c.serial, kDer);
    EXPECT_EQ(certificate.getIssuer(), c.issuer);
    EXPECT_EQ(certificate.getSubject(), c.subject);
    EXPECT_EQ(certificate.getValidFrom(), c.validFrom);
    EXPECT_EQ(certificate.getValidTo(), c.validTo);
    EXPECT_EQ(certificate.getSerial(), c.serial);
    EXPECT_EQ(certificate.getId(), c.id) << c.serial;
    EXPECT_EQ(certificate.getFingerprint(), kDerFingerprint);
  }
}

TEST(CLICertificate, ACopyOfTheTextsOnAnotherKeyKeepsTheIdButNotTheFingerprint) {
  // Same issuer, subject, validity and serial; the DER differs (another public key, another
  // signature), as with a certificate forged from a genuine one.
  CLICertificate genuine(kIssuer, kSubject, "20120305142210Z", "20220305142210Z", "0A1B",
                         std::string("\x30\x82\x01", 3));
  CLICertificate forged(kIssuer, kSubject, "20120305142210Z", "20220305142210Z", "0A1B",
                        std::string("\x30\x82\x02", 3));
  EXPECT_EQ(genuine.getId(), forged.getId());
  EXPECT_NE(genuine.getFingerprint(), forged.getFingerprint());
  std::ostringstream genuineBlock;
  std::ostringstream forgedBlock;
  genuine.print(genuineBlock);
  forged.print(forgedBlock);
  EXPECT_NE(genuineBlock.str(), forgedBlock.str());
}

TEST(CLICertificate, IdDependsOnTheRawTimesNotOnTheirRendering) {
  // Both render the same way only if the times convert; the Id still tells them apart.
  CLICertificate plain(kIssuer, kSubject, "20120305142210Z", "20220305142210Z", "0A1B", kDer);
  CLICertificate rendered(kIssuer, kSubject, "2012-03-05 14:22:10 Z", "2022-03-05 14:22:10 Z", "0A1B", kDer);
  EXPECT_EQ(plain.getValidFrom(), rendered.getValidFrom());
  EXPECT_EQ(plain.getValidTo(), rendered.getValidTo());
  EXPECT_NE(plain.getId(), rendered.getId());
  EXPECT_EQ(plain.getId(), sample().getId());
}

TEST(CLICertificate, PlainBlock) {
  std::ostringstream out;
  sample().print(out);
  EXPECT_EQ(out.str(), std::string("Issuer:     CN=Test CA,O=Example\n") + kSampleBlockAfterIssuer);
}

TEST(CLICertificate, NumberedBlock) {
  const std::string body = kSampleBlockAfterIssuer;
  auto indented = [&body](const std::string& indent) {
    std::string out;
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) out += indent + line + "\n";
    return out;
  };
  const struct {
    unsigned number;
    unsigned width;
    std::string expected;
  } cases[] = {
      // Up to nine entries: width 3.
      {1, 3, "1: Issuer:     CN=Test CA,O=Example\n" + indented("   ") + "\n"},
      {9, 3, "9: Issuer:     CN=Test CA,O=Example\n" + indented("   ") + "\n"},
      // Ten to 99 entries: width 4, one-digit numbers padded to line up.
      {1, 4, "1:  Issuer:     CN=Test CA,O=Example\n" + indented("    ") + "\n"},
      {10, 4, "10: Issuer:     CN=Test CA,O=Example\n" + indented("    ") + "\n"},
      {100, 5, "100: Issuer:     CN=Test CA,O=Example\n" + indented("     ") + "\n"},
      // A prefix longer than the width is written whole.
      {1000, 4, "1000: Issuer:     CN=Test CA,O=Example\n" + indented("    ") + "\n"},
      {0, 0, "0: Issuer:     CN=Test CA,O=Example\n" + body + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered(sample(), c.number, c.width), c.expected) << c.number;
}
