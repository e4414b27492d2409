/*
 * Builds throwaway X.509 certificates and PKCS #7 bundles with OpenSSL. makeCertificateDer makes a
 * fresh P-256 key per call, fills version, serial, names and validity from a CertificateSpec,
 * signs with SHA-256 and returns DER. derToPem and makePkcs7 parse that DER again to produce PEM
 * or a certificates-only signed-data message. OpenSSL objects live in unique_ptrs with their free
 * functions, and each failed step throws std::runtime_error through check.
 */
#include "TestCertificates.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace RIDAVIZ {
namespace Testing {

namespace {

// Adapts an OpenSSL free function to a unique_ptr deleter, so objects are released even when check
// throws partway.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// "CN=a,O=b" in RFC 2253 order (the last attribute is the most significant) to a name; a
// backslash takes the next character literally ("CN=a\\,b").
NamePtr parseName(const std::string& text) {
  NamePtr name(X509_NAME_new());
  // Starts with one empty part, so text without commas yields one attribute; an empty text gives
  // one part without '=', which check rejects.
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lone trailing backslash has no next character and is kept as a plain character.
    if (text[i] == '\\' && i + 1 < text.size()) {
      parts.back() += text[++i];
    } else if (text[i] == ',') {
      parts.emplace_back();
    } else {
      parts.back() += text[i];
    }
  }
  // Reversed so the last attribute is added first: "CN=a,O=b" adds O=b, then CN=a.
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    // Splits at the first '=', so "CN=a=b" gives CN the value "a=b".
    std::string::size_type equals = part->find('=');
    check(equals != std::string::npos, "name attribute");
    std::string value = part->substr(equals + 1);
    // Length -1 takes the value up to its terminator, and location -1 appends the entry at the
    // end.
    check(X509_NAME_add_entry_by_txt(name.get(), part->substr(0, equals).c_str(), MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1,
          "name entry");
  }
  return name;
}

void setTime(X509* certificate, bool notBefore, int64_t seconds, bool utcTime) {
  // The time object is built fresh and freed once X509_set1_* has taken its own copy.
  ASN1_TIME* time = utcTime ? ASN1_UTCTIME_set(nullptr, static_cast<time_t>(seconds))
                            : ASN1_GENERALIZEDTIME_set(nullptr, static_cast<time_t>(seconds));
  check(time != nullptr, "time");
  int ok = notBefore ? X509_set1_notBefore(certificate, time) : X509_set1_notAfter(certificate, time);
  ASN1_STRING_free(time);
  check(ok == 1, "validity");
}

}  // namespace

std::string makeCertificateDer(const CertificateSpec& spec) {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  X509Ptr certificate(X509_new());
  // X.509 versions are encoded from zero, so 2 means v3.
  check(X509_set_version(certificate.get(), 2) == 1, "version");
  BIGNUM* serial = nullptr;
  // BN_hex2bn returns how many characters it used, a leading "-" included, so comparing it with
  // the length rejects serials that have trailing non-hex characters.
  check(BN_hex2bn(&serial, spec.serial.c_str()) == static_cast<int>(spec.serial.size()), "serial");
  // Converts straight into the certificate's own serial field; the BIGNUM is freed afterwards
  // because the ASN.1 integer holds its own value.
  ASN1_INTEGER* encoded = BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate.get()));
  BN_free(serial);
  check(encoded != nullptr, "serial");
  check(X509_set_subject_name(certificate.get(), parseName(spec.subject).get()) == 1, "subject");
  check(X509_set_issuer_name(certificate.get(),
                             parseName(spec.issuer.empty() ? spec.subject : spec.issuer).get()) == 1,
        "issuer");
  setTime(certificate.get(), true, spec.notBefore, spec.utcTime);
  setTime(certificate.get(), false, spec.notAfter, spec.utcTime);
  check(X509_set_pubkey(certificate.get(), key.get()) == 1, "public key");
  // Signed with its own fresh key, so the signature checks only against the certificate's own
  // public key.
  check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signature");
  unsigned char* der = nullptr;
  // With a null output pointer, i2d_X509 allocates the buffer, which is copied and then released
  // with OPENSSL_free.
  int size = i2d_X509(certificate.get(), &der);
  check(size > 0, "encoding");
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return bytes;
}

std::string makeIssuedCertificateDer(const std::string& name, const std::string& serial, int64_t notAfter) {
  CertificateSpec spec;
  spec.subject = "CN=" + name;
  spec.issuer = "CN=Test CA";
  spec.serial = serial;
  spec.notAfter = notAfter;
  return makeCertificateDer(spec);
}

std::string derToPem(const std::string& der) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 moves `in` past the parsed bytes; only the first certificate in der is read.
  X509Ptr certificate(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
  check(certificate != nullptr, "DER");
  BioPtr out(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(out.get(), certificate.get()) == 1, "PEM");
  char* data = nullptr;
  // The memory BIO keeps ownership of data, so the bytes are copied into the string before out is
  // freed.
  long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string makePkcs7(const std::vector<std::string>& ders, bool pem) {
  Pkcs7Ptr message(PKCS7_new());
  // Signed-data with empty data content and no signers is the degenerate form that only carries
  // certificates.
  check(PKCS7_set_type(message.get(), NID_pkcs7_signed) == 1, "type");
  check(PKCS7_content_new(message.get(), NID_pkcs7_data) == 1, "content");
  for (const std::string& der : ders) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr certificate(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
    check(certificate != nullptr, "DER");
    // PKCS7_add_certificate takes its own reference, so the unique_ptr may still free its handle
    // at the end of each pass.
    check(PKCS7_add_certificate(message.get(), certificate.get()) == 1, "add");
  }
  BioPtr out(BIO_new(BIO_s_mem()));
  // Both writers return 1 on success, so one check covers PEM and DER.
  check((pem ? PEM_write_bio_PKCS7(out.get(), message.get()) : i2d_PKCS7_bio(out.get(), message.get())) == 1,
        "PKCS #7 encoding");
  char* data = nullptr;
  long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace Testing
}  // namespace RIDAVIZ
