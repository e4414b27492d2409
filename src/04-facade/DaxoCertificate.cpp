#include "DaxoCertificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <time.h>

#include <cstdio>
#include <memory>

#include "StoreExceptions.h"

namespace Daxo {

ByteArray createByteArray(const unsigned char* data, std::size_t size) {
  return size == 0 ? ByteArray() : ByteArray(data, data + size);
}

namespace CERT {

ICertificate::~ICertificate() = default;

namespace {

using EXCEPTIONS::DaxoException;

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
  if (code == 0) throw DaxoException(what);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  throw DaxoException(what + ": " + text);
}

std::string nameText(const X509_NAME* name) {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253) < 0) fail("Cannot print a name");
  char* data = nullptr;
  long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string serialText(const ASN1_INTEGER* serial) {
  BignumPtr number(ASN1_INTEGER_to_BN(serial, nullptr));
  if (!number) fail("Cannot read the serial number");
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
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  // Seconds since the epoch from OpenSSL's own calendar arithmetic: timegm would load the time
  // zone rules, a file read for a value that has no zone.
  struct tm epoch = {};
  epoch.tm_year = 70;
  epoch.tm_mday = 1;
  int days = 0;
  int seconds = 0;
  if (OPENSSL_gmtime_diff(&days, &seconds, &epoch, &parts) != 1) fail("Cannot read a validity time");
  return Time{text, static_cast<int64_t>(days) * 86400 + seconds};
}

// Certificates are parsed for their names, serial number and validity only. OpenSSL 3.0 also
// decodes the public key of every certificate it parses, through a decoder set up anew each time:
// about a million instructions a certificate, most of what a listing of a large store costs.
// Parsed in a library context that offers no algorithm (the null provider), the key stays
// undecoded. Without that context the default one serves.
OSSL_LIB_CTX* parsingContext() {
  static const struct Context {
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* provider = context ? OSSL_PROVIDER_load(context, "null") : nullptr;
    ~Context() {
      if (provider) OSSL_PROVIDER_unload(provider);
      OSSL_LIB_CTX_free(context);
    }
  } instance;
  return instance.provider ? instance.context : nullptr;
}

X509Ptr parseX509(const std::string& der, const unsigned char** end) {
  X509* x509 = X509_new_ex(parsingContext(), nullptr);
  if (x509 == nullptr) fail("Cannot parse a certificate");
  *end = reinterpret_cast<const unsigned char*>(der.data());
  // On failure d2i_X509 frees the object and leaves null.
  ERR_set_mark();
  d2i_X509(&x509, end, static_cast<long>(der.size()));
  if (x509 != nullptr) ERR_pop_to_mark();
  return X509Ptr(x509);
}

// Steps into (or over) the next element of `bytes`, which must carry `tag` (a universal tag, or
// -1 for a context-specific one). Returns false when the next element has another tag.
bool nextElement(const unsigned char** bytes, long* left, int tag, bool enter) {
  const unsigned char* p = *bytes;
  long length = 0;
  int actualTag = 0;
  int actualClass = 0;
  int flags = ASN1_get_object(&p, &length, &actualTag, &actualClass, *left);
  if (flags & 0x80) throw DaxoException("Not a DER certificate");
  if (tag < 0 ? actualClass != V_ASN1_CONTEXT_SPECIFIC
              : actualClass != V_ASN1_UNIVERSAL || actualTag != tag) {
    return false;
  }
  const long header = static_cast<long>(p - *bytes);
  *left = enter ? length : *left - header - length;
  *bytes = enter ? p : p + length;
  return true;
}

int64_t readEncodedTime(const unsigned char** bytes, long* left) {
  const unsigned char* start = *bytes;
  std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>> time(d2i_ASN1_TIME(nullptr, bytes, *left));
  if (!time) fail("Cannot read a validity time");
  *left -= static_cast<long>(*bytes - start);
  return readTime(time.get()).seconds;
}

ValidationStatus validityAt(int64_t time, int64_t notBefore, int64_t notAfter) {
  if (time > notAfter) return kExpired;
  if (time < notBefore) return kNotYetValid;
  return kValid;
}

class Certificate : public ICertificate {
 public:
  explicit Certificate(const std::string& der) : _der(der) {
    const unsigned char* in = nullptr;
    X509Ptr x509 = parseX509(der, &in);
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

  ValidationStatus checkValidity(int64_t time) const override {
    return validityAt(time, _notBeforeSeconds, _notAfterSeconds);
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

ValidationStatus checkValidityOfEncoded(const std::string& der, int64_t time) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
  long left = static_cast<long>(der.size());
  // Certificate, then TBSCertificate: [0] version (optional), serialNumber, signature, issuer,
  // validity (RFC 5280, 4.1).
  if (!nextElement(&bytes, &left, V_ASN1_SEQUENCE, true) ||
      !nextElement(&bytes, &left, V_ASN1_SEQUENCE, true)) {
    throw DaxoException("Not a DER certificate");
  }
  nextElement(&bytes, &left, -1, false);
  if (!nextElement(&bytes, &left, V_ASN1_INTEGER, false) ||
      !nextElement(&bytes, &left, V_ASN1_SEQUENCE, false) ||
      !nextElement(&bytes, &left, V_ASN1_SEQUENCE, false) ||
      !nextElement(&bytes, &left, V_ASN1_SEQUENCE, true)) {
    throw DaxoException("Not a DER certificate");
  }
  const int64_t notBefore = readEncodedTime(&bytes, &left);
  const int64_t notAfter = readEncodedTime(&bytes, &left);
  return validityAt(time, notBefore, notAfter);
}

RT::SmartPointer<ICertificate> parseCertificate(const std::string& der) {
  return RT::SmartPointer<ICertificate>(new Certificate(der));
}

RT::SmartPointer<ICertificate> parseCertificate(const unsigned char* der, std::size_t size) {
  return parseCertificate(size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(der), size));
}

}  // namespace CERT
}  // namespace Daxo
