/*
 * Reads a certificate file whole into memory, then tries its bytes as one X.509 certificate (PEM
 * first, then DER) or as a PKCS #7 message (PEM first, then DER), and hands each certificate back
 * as its DER encoding. Toolkit objects are held in unique_ptr types with the matching free calls,
 * so any throw before a return releases them. Each failed attempt drains the toolkit error queue
 * through takeToolkitError, so a later message names its own cause. fromPath builds the object
 * before either reader runs, and readPkcs7Certificates is the fallback for bytes that
 * readCertificate did not accept.
 */
#include "CLICertificateFile.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>
#include <new>

#include "CLITrace.h"
#include "PosixIO.h"

namespace RIDAVIZ {
namespace Client {

namespace {

// These deleters let std::unique_ptr release toolkit objects with the toolkit's own free calls, so
// a CLI_THROW between allocation and return leaks nothing.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct Pkcs7Free {
  void operator()(PKCS7* message) const { PKCS7_free(message); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;

// The toolkit's most recent error as "<code> (<text>)"; the error queue is emptied, so that one
// failed attempt does not show up as the cause of the next.
std::string takeToolkitError() {
  // Only the most recent entry is reported; any deeper entries are dropped by the clear below.
  unsigned long code = ERR_peek_last_error();
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return std::to_string(code) + " (" + text + ")";
}

// A read-only memory view of the file for the toolkit's readers.
BioPtr openMemory(const std::string& bytes) {
  // The memory BIO reads straight from the supplied buffer, so `bytes` must outlive it; callers
  // pass the member _bytes, which outlives the local BioPtr.
  BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (!bio)
    CLI_THROW(Utils::ErrorCode::kCertificateStoreFailed, "BIO_new_mem_buf failed: " << takeToolkitError());
  return bio;
}

// Encodes in two passes: the first call, with a null output, only measures, and the second writes
// into a string sized to that length.
std::string encodeCertificate(X509* certificate) {
  int size = i2d_X509(certificate, nullptr);
  if (size <= 0)
    CLI_THROW(Utils::ErrorCode::kCertificateEncodeFailed, "i2d_X509 failed: " << takeToolkitError());
  std::string der;
  try {
    der.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    CLI_THROW(Utils::ErrorCode::kOperationNotCompleted, "No memory for " << size << " bytes of DER");
  }
  unsigned char* out = reinterpret_cast<unsigned char*>(&der[0]);
  // i2d_X509 advances `out` past what it writes, so a local pointer is passed; a length other than
  // the measured one counts as failure.
  if (i2d_X509(certificate, &out) != size) {
    CLI_THROW(Utils::ErrorCode::kCertificateEncodeFailed, "i2d_X509 failed: " << takeToolkitError());
  }
  return der;
}

// The whole of `bytes` as one DER structure of `Type`, or null: trailing bytes make it no such file.
template <typename Pointer, typename Type, Type* (*decode)(Type**, const unsigned char**, long)>
Pointer decodeWhole(const std::string& bytes) {
  // d2i advances `in` past the bytes it consumed, so its distance from `start` is the decoded
  // length; with 1000 bytes of which the structure takes 980, 20 remain and the result is dropped.
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* start = in;
  Pointer decoded(decode(nullptr, &in, static_cast<long>(bytes.size())));
  if (decoded && static_cast<std::size_t>(in - start) != bytes.size()) {
    CLI_TRACE_DEBUG("DER structure followed by " << bytes.size() - static_cast<std::size_t>(in - start)
                                                 << " more bytes");
    decoded.reset();
  }
  return decoded;
}

}  // namespace

CLICertificateFile CLICertificateFile::fromPath(const std::string& path) {
  CLI_TRACE_SCOPE();
  // A FIFO without a writer is refused at once, before any read.
  std::string bytes;
  // Every nonzero result throws the same error code; kNotRegular and kTooLarge get their own
  // messages, and any other error uses the PosixIO description.
  int error = PosixIO::readRegularFile(path, kMaximumSize, bytes, true);
  if (error == PosixIO::kNotRegular) {
    CLI_THROW(Utils::ErrorCode::kCertificateReadFailed, "Not a regular file: \"" << path << "\"");
  }
  if (error == PosixIO::kTooLarge) {
    CLI_THROW(Utils::ErrorCode::kCertificateReadFailed,
              "\"" << path << "\" has more than " << kMaximumSize << " bytes");
  }
  if (error != 0) {
    CLI_THROW(Utils::ErrorCode::kCertificateReadFailed,
              "Failed to read \"" << path << "\": " << PosixIO::describe(error));
  }
  CLI_TRACE_DEBUG("Read " << bytes.size() << " bytes from \"" << path << "\"");
  return CLICertificateFile(std::move(bytes));
}

std::optional<std::string> CLICertificateFile::readCertificate() const {
  CLI_TRACE_SCOPE();
  BioPtr memory = openMemory(_bytes);
  // PEM_read_bio_X509 takes the first CERTIFICATE block and skips text around it, so a PEM file
  // with several blocks yields only its first certificate.
  X509Ptr certificate(PEM_read_bio_X509(memory.get(), nullptr, nullptr, nullptr));
  if (certificate) return encodeCertificate(certificate.get());
  CLI_TRACE_DEBUG("Not a PEM certificate: " << takeToolkitError());

  // The DER fallback needs the whole file to be one certificate; a file in neither format returns
  // empty rather than throwing, leaving the caller to try PKCS #7.
  certificate = decodeWhole<X509Ptr, X509, d2i_X509>(_bytes);
  if (certificate) return encodeCertificate(certificate.get());
  CLI_TRACE_DEBUG("Not a DER certificate: " << takeToolkitError());
  return std::nullopt;
}

std::vector<std::optional<std::string>> CLICertificateFile::readPkcs7Certificates() const {
  CLI_TRACE_SCOPE();
  BioPtr memory = openMemory(_bytes);
  Pkcs7Ptr message(PEM_read_bio_PKCS7(memory.get(), nullptr, nullptr, nullptr));
  if (!message) {
    CLI_TRACE_DEBUG("Not a PEM PKCS #7 message: " << takeToolkitError());
    message = decodeWhole<Pkcs7Ptr, PKCS7, d2i_PKCS7>(_bytes);
  }
  if (!message) {
    CLI_THROW(Utils::ErrorCode::kCertificateReadFailed,
              "Failed to read a PKCS #7 message: " << takeToolkitError());
  }

  STACK_OF(X509)* certificates = nullptr;
  // Only the signed and signed-and-enveloped types carry a certificate list; a message of either
  // type with a null body is thrown as carrying no certificates, like any other type.
  if (PKCS7_type_is_signed(message.get()) && message->d.sign != nullptr) {
    certificates = message->d.sign->cert;
  } else if (PKCS7_type_is_signedAndEnveloped(message.get()) && message->d.signed_and_enveloped != nullptr) {
    certificates = message->d.signed_and_enveloped->cert;
  } else {
    CLI_THROW(Utils::ErrorCode::kCertificateStoreFailed,
              "PKCS #7 message of type " << OBJ_obj2nid(message->type) << " carries no certificates");
  }

  std::vector<std::optional<std::string>> result;
  // A signed message with no certificate list gives an empty vector rather than an error.
  const int count = certificates ? sk_X509_num(certificates) : 0;
  for (int i = 0; i < count; ++i) {
    // A certificate that cannot be encoded becomes an empty entry in its own position, so indexes
    // still match message order for the caller's report.
    try {
      result.push_back(encodeCertificate(sk_X509_value(certificates, i)));
    } catch (const Utils::CLIException&) {
      result.push_back(std::nullopt);
    }
  }
  return result;
}

}  // namespace Client
}  // namespace RIDAVIZ
