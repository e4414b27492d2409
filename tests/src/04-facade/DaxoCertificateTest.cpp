/*
 * Tests parsing of a single DER certificate and the reading of its text fields: subject and issuer
 * as escaped names, serial as hex, and validity times as GeneralizedTime-style strings. It also
 * tests the validity window, which includes both ends and is checked both on a parsed certificate
 * and directly on encoded bytes with either time type. Finally, it checks that anything other than
 * exactly one whole certificate is refused. Certificates are generated from CertificateSpec values
 * by the test helper.
 */
#include "DaxoCertificate.h"

#include <gtest/gtest.h>

#include "StoreExceptions.h"
#include "TestCertificates.h"

using Daxo::CERT::ICertificate;
using Daxo::CERT::parseCertificate;
using Daxo::EXCEPTIONS::DaxoException;
using RIDAVIZ::Testing::CertificateSpec;
using RIDAVIZ::Testing::makeCertificateDer;

namespace {

const int64_t k2020 = 1577836800;  // 2020-01-01 00:00:00 UTC
const int64_t k2030 = 1893456000;  // 2030-01-01 00:00:00 UTC

}  // namespace

TEST(DaxoCertificate, Texts) {
  // Spec fields go in order subject, issuer, serial, notBefore, notAfter and UTCTime flag. An
  // empty issuer makes the certificate self-issued, so its issuer reads the same as its subject.
  const struct {
    const char* label;
    CertificateSpec spec;
    const char* subject;
    const char* issuer;
    const char* serial;
    const char* notBefore;
    const char* notAfter;
  } cases[] = {
      {"plain",
       {},
       "CN=server.test,O=Ridaviz Test",
       "CN=server.test,O=Ridaviz Test",
       "1001",
       "20200101000000Z",
       "21000101000000Z"},
      {"issued by another name",
       {"CN=host,OU=Unit,O=Org,C=DE", "CN=Issuing CA,O=Org", "0A1B", k2020, k2030, false},
       "CN=host,OU=Unit,O=Org,C=DE",
       "CN=Issuing CA,O=Org",
       "0A1B",
       "20200101000000Z",
       "20300101000000Z"},
      // RFC 2253 escapes its special characters and writes non-ASCII bytes as \XX.
      {"escapes",
       {"CN=a\\,b+c=d;e,O=M\xc3\xbcller", "CN=#x \"y\"", "1", k2020, k2030, false},
       "CN=a\\,b\\+c=d\\;e,O=M\\C3\\BCller",
       "CN=\\#x \\\"y\\\"",
       "01",
       "20200101000000Z",
       "20300101000000Z"},
      // UTCTime is reported with its four-digit year.
      {"UTCTime",
       {"CN=old", "", "00FF", 946684799, 2524607999, true},
       "CN=old",
       "CN=old",
       "FF",
       "19991231235959Z",
       "20491231235959Z"},
      {"long serial",
       {"CN=s", "", "7FEEDDCCBBAA99887766554433221100FFEEDDCC", k2020, k2030, false},
       "CN=s",
       "CN=s",
       "7FEEDDCCBBAA99887766554433221100FFEEDDCC",
       "20200101000000Z",
       "20300101000000Z"},
      {"negative serial",
       {"CN=s", "", "-5", k2020, k2030, false},
       "CN=s",
       "CN=s",
       "-05",
       "20200101000000Z",
       "20300101000000Z"},
  };
  for (const auto& c : cases) {
    const std::string der = makeCertificateDer(c.spec);
    Daxo::RT::SmartPointer<ICertificate> certificate = parseCertificate(der);
    EXPECT_EQ(certificate->getSubject(), c.subject) << c.label;
    EXPECT_EQ(certificate->getIssuer(), c.issuer) << c.label;
    EXPECT_EQ(certificate->getSerial(), c.serial) << c.label;
    EXPECT_EQ(certificate->getNotBefore(), c.notBefore) << c.label;
    EXPECT_EQ(certificate->getNotAfter(), c.notAfter) << c.label;
    EXPECT_EQ(certificate->getEncoded(), der) << c.label;
  }
}

// Checks the window at its edges and at the extremes of int64_t, where comparison must not
// overflow.
TEST(DaxoCertificate, ValidityIncludesBothEnds) {
  CertificateSpec spec;
  spec.notBefore = k2020;
  spec.notAfter = k2030;
  Daxo::RT::SmartPointer<ICertificate> certificate = parseCertificate(makeCertificateDer(spec));
  const struct {
    int64_t time;
    Daxo::CERT::ValidationStatus status;
  } cases[] = {
      {0, Daxo::CERT::kNotYetValid},         {k2020 - 1, Daxo::CERT::kNotYetValid},
      {k2020, Daxo::CERT::kValid},           {k2030, Daxo::CERT::kValid},
      {k2030 + 1, Daxo::CERT::kExpired},     {INT64_MAX, Daxo::CERT::kExpired},
      {INT64_MIN, Daxo::CERT::kNotYetValid},
  };
  // The same times encoded as UTCTime, to compare with the GeneralizedTime certificate.
  CertificateSpec utc = spec;
  utc.utcTime = true;
  for (const auto& c : cases) {
    EXPECT_EQ(certificate->checkValidity(c.time), c.status) << c.time;
    // Read from the encoding alone, with either time type, the answer is the same.
    EXPECT_EQ(Daxo::CERT::checkValidityOfEncoded(certificate->getEncoded(), c.time), c.status) << c.time;
    EXPECT_EQ(Daxo::CERT::checkValidityOfEncoded(makeCertificateDer(utc), c.time), c.status) << c.time;
  }
}

// checkValidityOfEncoded needs the framing of a certificate; any shorter input, including every
// proper prefix of a real one, throws.
TEST(DaxoCertificate, ValidityOfEncodedNeedsACertificatesFraming) {
  const std::string der = makeCertificateDer({});
  for (const std::string& bytes :
       {std::string(), std::string("garbage"), std::string("\x30\x03\x02\x01\x01", 5)}) {
    EXPECT_THROW(Daxo::CERT::checkValidityOfEncoded(bytes, k2020), DaxoException) << bytes.size();
  }
  for (std::size_t size = 0; size < der.size(); ++size) {
    ASSERT_THROW(Daxo::CERT::checkValidityOfEncoded(der.substr(0, size), k2020), DaxoException) << size;
  }
}

TEST(DaxoCertificate, RefusesAnythingButOneWholeDerCertificate) {
  const std::string der = makeCertificateDer({});
  // Trailing bytes, even a single NUL, and two certificates back to back are refused: the input
  // must be exactly one certificate.
  for (const std::string& bytes : {std::string(), std::string("garbage"), der + '\0', der + der}) {
    EXPECT_THROW(parseCertificate(bytes), DaxoException) << bytes.size();
  }
  for (std::size_t size = 0; size < der.size(); ++size) {
    ASSERT_THROW(parseCertificate(der.substr(0, size)), DaxoException) << size;
  }
  // Flipping one bit in the first eight bytes corrupts the outer tags or lengths, and each such
  // change must be refused.
  for (std::size_t offset = 0; offset < 8; ++offset) {  // the outer headers
    std::string damaged = der;
    damaged[offset] = static_cast<char>(damaged[offset] ^ 0x40);
    EXPECT_THROW(parseCertificate(damaged), DaxoException) << offset;
  }
}
