/*
 * Turns DER bytes into a read-only X.509 certificate object, read once through OpenSSL when it is
 * built. The constructor decodes the bytes, refuses any that follow the certificate, and keeps the
 * subject and issuer as RFC 2253 text, the serial as hex, and each validity bound both as text and
 * as seconds. checkValidity then compares a time against the stored seconds alone. Every failure
 * becomes a DaxoException through fail, which also empties OpenSSL's error queue. The two
 * parseCertificate overloads build the object and return it in an RT::SmartPointer.
 */
#include "DaxoCertificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <time.h>

#include <cstdio>
#include <memory>

#include "DaxoExceptions.h"

namespace Daxo {

// Empty input makes an empty ByteArray without forming a range from data, which may be null when
// size is zero.
ByteArray createByteArray(const unsigned char* data, std::size_t size) {
  return size == 0 ? ByteArray() : ByteArray(data, data + size);
}

namespace CERT {

ICertificate::~ICertificate() = default;

namespace {

using EXCEPTIONS::DaxoException;

// A stateless deleter that calls the OpenSSL free function, so each handle is released on every
// throw path below.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// Throws with the toolkit's latest error appended, and leaves its error queue empty.
[[noreturn]] void fail(const std::string& what) {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  // A code of 0 means the queue held no error, so the message goes out without a suffix.
  if (code == 0) throw DaxoException(what);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  throw DaxoException(what + ": " + text);
}

std::string nameText(const X509_NAME* name) {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253) < 0) fail("Cannot print a name");
  char* data = nullptr;
  // Memory BIO data carries no terminating NUL, so the returned length bounds the copy.
  long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string serialText(const ASN1_INTEGER* serial) {
  BignumPtr number(ASN1_INTEGER_to_BN(serial, nullptr));
  if (!number) fail("Cannot read the serial number");
  // BN_bn2hex allocates the text, so it is copied before OPENSSL_free releases it.
  char* hex = BN_bn2hex(number.get());
  if (hex == nullptr) fail("Cannot print the serial number");
  std::string text(hex);
  OPENSSL_free(hex);
  return text;
}

struct Time {
  std::string text;
  int64_t seconds;
};

Time readTime(const ASN1_TIME* time) {
  struct tm parts = {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) fail("Cannot read a validity time");
  char text[32];
  // tm counts years from 1900 and months from 0, hence the two offsets.
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  // timegm reads the parts as UTC, which matches the Z suffix of the text.
  return Time{text, static_cast<int64_t>(timegm(&parts))};
}

class Certificate : public ICertificate {
 public:
  explicit Certificate(const std::string& der) : _der(der) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(der.data());
    // d2i_X509 moves in past the bytes it consumed; the check below compares that position with
    // the end of der.
    X509Ptr x509(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
    if (!x509) fail("Not a DER certificate");
    if (in != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
      throw DaxoException("Bytes after the end of the DER certificate");
    }
    _subject = nameText(X509_get_subject_name(x509.get()));
    _issuer = nameText(X509_get_issuer_name(x509.get()));
    _serial = serialText(X509_get0_serialNumber(x509.get()));
    Time notBefore = readTime(X509_get0_notBefore(x509.get()));
    Time notAfter = readTime(X509_get0_notAfter(x509.get()));
    _notBefore = notBefore.text;
    _notAfter = notAfter.text;
    _notBeforeSeconds = notBefore.seconds;
    _notAfterSeconds = notAfter.seconds;
  }

  const std::string& getSubject() const override { return _subject; }
  const std::string& getIssuer() const override { return _issuer; }
  const std::string& getSerial() const override { return _serial; }
  const std::string& getNotBefore() const override { return _notBefore; }
  const std::string& getNotAfter() const override { return _notAfter; }
  const std::string& getEncoded() const override { return _der; }

  // Both bounds count as valid. If notBefore lies after notAfter, the expiry test runs first and
  // wins.
  ValidationStatus checkValidity(int64_t time) const override {
    if (time > _notAfterSeconds) return kExpired;
    if (time < _notBeforeSeconds) return kNotYetValid;
    return kValid;
  }

 private:
  std::string _der;
  std::string _subject;
  std::string _issuer;
  std::string _serial;
  std::string _notBefore;
  std::string _notAfter;
  int64_t _notBeforeSeconds = 0;
  int64_t _notAfterSeconds = 0;
};

}  // namespace

RT::SmartPointer<ICertificate> parseCertificate(const std::string& der) {
  return RT::SmartPointer<ICertificate>(new Certificate(der));
}

RT::SmartPointer<ICertificate> parseCertificate(const unsigned char* der, std::size_t size) {
  // A zero size never builds a string from der, which may then be null.
  return parseCertificate(size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(der), size));
}

}  // namespace CERT
}  // namespace Daxo
