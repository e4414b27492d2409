#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace RIDAVIZ {
namespace Testing {

// Certificates made on the fly for tests. Each has its own key; the signature is not meant to be
// checked by anyone.
struct CertificateSpec {
  // RFC 2253 order, most significant last; a backslash takes the next character literally.
  std::string subject = "CN=server.test,O=Ridaviz Test";
  std::string issuer;              // empty: the subject (self-issued)
  std::string serial = "1001";     // hexadecimal, "-" for a negative one
  int64_t notBefore = 1577836800;  // 2020-01-01 00:00:00 UTC
  int64_t notAfter = 4102444800;   // 2100-01-01 00:00:00 UTC
  bool utcTime = false;            // encode both times as UTCTime (years 1950 to 2049 only)
};

std::string makeCertificateDer(const CertificateSpec& spec);
// A certificate of "CN=<name>" issued by "CN=Test CA", valid from 2020-01-01 to `notAfter`.
std::string makeIssuedCertificateDer(const std::string& name, const std::string& serial, int64_t notAfter);
std::string derToPem(const std::string& der);
// A degenerate signed-data PKCS #7 message that carries `ders` and nothing else, as
// "openssl crl2pkcs7 -nocrl" makes them; PEM ("PKCS7") or DER.
std::string makePkcs7(const std::vector<std::string>& ders, bool pem);

}  // namespace Testing
}  // namespace RIDAVIZ
