#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DaxoRT.h"

// Certificates of the secure storage platform's certificate service: an X.509 certificate parsed
// from DER, with the texts the service reports for it.
namespace Daxo {

// Raw bytes handed to the platform.
using ByteArray = std::vector<unsigned char>;
ByteArray createByteArray(const unsigned char* data, std::size_t size);

namespace CERT {

// Validity of a certificate at a time, and the outcome of a validation.
enum ValidationStatus : int {
  kValid = 0,
  kUntrusted = 1,
  kExpired = 2,  // the time lies after notAfter
  kNotYetValid = 3,
};

class ICertificate {
 public:
  virtual ~ICertificate();
  // Distinguished names in the single-line form of RFC 2253 (most significant attribute last,
  // "," between attributes, special and non-ASCII characters escaped), as
  // "openssl x509 -nameopt RFC2253" prints them.
  virtual const std::string& getSubject() const = 0;
  virtual const std::string& getIssuer() const = 0;
  // Upper-case hexadecimal of whole bytes, without leading zero bytes ("0A1B"; "-" before a negative one).
  virtual const std::string& getSerial() const = 0;
  // "YYYYMMDDHHMMSSZ" in UTC with a four-digit year, whether the certificate carries UTCTime or
  // GeneralizedTime, so that times compare as strings.
  virtual const std::string& getNotBefore() const = 0;
  virtual const std::string& getNotAfter() const = 0;
  // The DER encoding the certificate was parsed from.
  virtual const std::string& getEncoded() const = 0;
  // kValid, kExpired or kNotYetValid at `time` (seconds since 1970, UTC); both ends are inclusive.
  virtual ValidationStatus checkValidity(int64_t time) const = 0;
};

// kValid, kExpired or kNotYetValid at `time`, as checkValidity of the parsed certificate gives it,
// read from the validity field of a DER certificate alone, without parsing the rest. Throws
// DaxoException when the bytes have no certificate's framing up to that field.
ValidationStatus checkValidityOfEncoded(const std::string& der, int64_t time);

// Parses exactly one DER certificate filling all `size` bytes. Throws DaxoException otherwise.
RT::SmartPointer<ICertificate> parseCertificate(const unsigned char* der, std::size_t size);
RT::SmartPointer<ICertificate> parseCertificate(const std::string& der);

}  // namespace CERT
}  // namespace Daxo
