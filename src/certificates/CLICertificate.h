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
class CLICertificate {
 public:
  CLICertificate(const std::string& issuer, const std::string& subject, const std::string& notBefore,
                 const std::string& notAfter, const std::string& serial);
  CLICertificate(const CLICertificate&) = default;
  CLICertificate& operator=(const CLICertificate&) = default;
  virtual ~CLICertificate();

  const std::string& getIssuer() const { return _issuer; }
  const std::string& getSubject() const { return _subject; }
  const std::string& getValidFrom() const { return _validFrom; }
  const std::string& getValidTo() const { return _validTo; }
  const std::string& getSerial() const { return _serial; }
  const std::string& getId() const { return _id; }

  // "20120305142210Z" becomes "2012-03-05 14:22:10 Z" (digits moved, no zone conversion). Any
  // other text, a two-digit-year time included, comes back unchanged with a WARN trace.
  static std::string reformatDate(const std::string& date);

  // Six lines of a 12-character label and the field; nothing before or after them.
  void print(std::ostream& out) const;
  // The same six lines, the first prefixed by "<number>: " padded on the right to `width`, the
  // others indented by `width` spaces, then one empty line.
  void printNumbered(std::ostream& out, unsigned number, unsigned width) const;

 private:
  std::string _issuer;
  std::string _subject;
  std::string _validFrom;
  std::string _validTo;
  std::string _serial;
  std::string _id;
};

}  // namespace Client
}  // namespace RIDAVIZ
