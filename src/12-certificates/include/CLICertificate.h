#pragma once

#include <ostream>
#include <string>

namespace RIDAVIZ {
namespace Client {

// The client's flat, printable record of one X.509 certificate, built from the five texts the
// certificate service reports. A value: copied into and out of lists, holding no platform handle.
//
// The Id (what the user types to pick a stored certificate) is the CRC-32 of the five texts as
// received, so two records of the same texts share an Id whatever the date reformatting made of them.
// It tells nothing about who made the certificate: anyone can copy the five texts onto a certificate
// of their own key. The fingerprint, the SHA-256 of the whole DER encoding, is what the user
// compares before trusting one.
class CLICertificate {
 public:
  // `der` is the DER encoding the five texts were read from. Throws std::runtime_error when its
  // digest cannot be computed.
  CLICertificate(const std::string& issuer, const std::string& subject, const std::string& notBefore,
                 const std::string& notAfter, const std::string& serial, const std::string& der);
  CLICertificate(const CLICertificate&) = default;
  CLICertificate& operator=(const CLICertificate&) = default;
  virtual ~CLICertificate();

  const std::string& getIssuer() const { return _issuer; }
  const std::string& getSubject() const { return _subject; }
  const std::string& getValidFrom() const { return _validFrom; }
  const std::string& getValidTo() const { return _validTo; }
  const std::string& getSerial() const { return _serial; }
  const std::string& getId() const { return _id; }
  // "AB:01:...": 32 upper-case hexadecimal pairs, as "openssl x509 -fingerprint -sha256" shows them.
  const std::string& getFingerprint() const { return _fingerprint; }

  // "20120305142210Z" becomes "2012-03-05 14:22:10 Z" (digits moved, no zone conversion). Any
  // other text, a two-digit-year time included, comes back unchanged with a WARN trace.
  static std::string reformatDate(const std::string& date);

  // Seven lines of a 12-character label and the field (the SHA-256 fingerprint after the Id);
  // nothing before or after them.
  void print(std::ostream& out) const;
  // The same seven lines, the first prefixed by "<number>: " padded on the right to `width`, the
  // others indented by `width` spaces, then one empty line.
  void printNumbered(std::ostream& out, unsigned number, unsigned width) const;

 private:
  std::string _issuer;
  std::string _subject;
  std::string _validFrom;
  std::string _validTo;
  std::string _serial;
  std::string _id;
  std::string _fingerprint;
};

}  // namespace Client
}  // namespace RIDAVIZ
