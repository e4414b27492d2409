/*
 * Reads a certificate file into memory and extracts its certificates as DER bytes. fromPath
 * accepts only a regular file and keeps all of its bytes. The file must stay within kMaximumSize
 * both by its measured size and by what is actually read. readCertificate takes one certificate,
 * trying PEM first and then the whole file as DER. readPkcs7Certificates takes the certificates of
 * a signed PKCS #7 message, trying the same two formats. Toolkit objects are released by
 * unique_ptr deleters, and the toolkit's error queue is emptied whenever a failure is reported.
 */
#include "CLICertificateFile.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

namespace {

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
  // ERR_peek_last_error leaves the queue untouched, so the code is the newest one queued. It is 0
  // when nothing was queued.
  unsigned long code = ERR_peek_last_error();
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return std::to_string(code) + " (" + text + ")";
}

// Closes a descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : _fd(fd) {}
  ~FileDescriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return _fd; }

 private:
  int _fd;
};

// A read-only memory view of the file for the toolkit's readers.
BioPtr openMemory(const std::string& bytes) {
  // The BIO reads the string's bytes in place, so `bytes` must outlive it. Each caller passes its
  // member buffer and drops the BIO before returning.
  BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (!bio)
    CLI_THROW(Utils::ErrorCode::kCertificateStoreFailed, "BIO_new_mem_buf failed: " << takeToolkitError());
  return bio;
}

std::string encodeCertificate(X509* certificate) {
  // Encodes in two passes. The first, with a null output, only measures the encoding. The second
  // writes into the sized string and must report the same count.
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
  if (i2d_X509(certificate, &out) != size) {
    CLI_THROW(Utils::ErrorCode::kCertificateEncodeFailed, "i2d_X509 failed: " << takeToolkitError());
  }
  return der;
}

// The whole of `bytes` as one DER structure of `Type`, or null: trailing bytes make it no such file.
template <typename Type, Type* (*decode)(Type**, const unsigned char**, long), void (*release)(Type*)>
Type* decodeWhole(const std::string& bytes) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* start = in;
  // The decoder moves `in` past what it consumed. Example: a 1000-byte file holding a 990-byte
  // certificate leaves `in` 990 bytes on, so the trace reports 10 more bytes and null is returned.
  Type* decoded = decode(nullptr, &in, static_cast<long>(bytes.size()));
  if (decoded != nullptr && static_cast<std::size_t>(in - start) != bytes.size()) {
    CLI_TRACE_DEBUG("DER structure followed by " << bytes.size() - static_cast<std::size_t>(in - start)
                                                 << " more bytes");
    release(decoded);
    decoded = nullptr;
  }
  return decoded;
}

}  // namespace

CLICertificateFile CLICertificateFile::fromPath(const std::string& path) {
  CLI_TRACE_SCOPE();
  // Non-blocking, so that opening a FIFO without a writer returns at once; the type check below
  // then refuses it before any read.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    CLI_THROW(Utils::ErrorCode::kCertificateReadFailed,
              "Failed to open \"" << path << "\": " << strerror(errno));
  }
  struct stat status;
  // Directories, devices, FIFOs and sockets stop here, before any read. A failing fstat is
  // reported the same way.
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    CLI_THROW(Utils::ErrorCode::kCertificateReadFailed, "Not a regular file: \"" << path << "\"");
  }
  if (static_cast<unsigned long long>(status.st_size) > kMaximumSize) {
    CLI_THROW(Utils::ErrorCode::kCertificateReadFailed,
              "\"" << path << "\" has " << status.st_size << " bytes, more than " << kMaximumSize);
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    // Reads to end of file rather than to st_size, since the size may have changed after fstat.
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      CLI_THROW(Utils::ErrorCode::kCertificateReadFailed,
                "Failed to read \"" << path << "\": " << strerror(errno));
    }
    if (got == 0) break;
    // The file may have grown since it was measured.
    if (bytes.size() + static_cast<std::size_t>(got) > kMaximumSize) {
      CLI_THROW(Utils::ErrorCode::kCertificateReadFailed, "\"" << path << "\" grew beyond " << kMaximumSize);
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  CLI_TRACE_DEBUG("Read " << bytes.size() << " bytes from \"" << path << "\"");
  return CLICertificateFile(std::move(bytes));
}

// Returns the certificate re-encoded as DER, or nullopt when the bytes are neither PEM nor DER. An
// encoding failure of a certificate that was found throws instead.
std::optional<std::string> CLICertificateFile::readCertificate() const {
  CLI_TRACE_SCOPE();
  BioPtr memory = openMemory(_bytes);
  // A PEM file yields its first certificate; anything after it is not examined.
  X509Ptr certificate(PEM_read_bio_X509(memory.get(), nullptr, nullptr, nullptr));
  if (certificate) return encodeCertificate(certificate.get());
  CLI_TRACE_DEBUG("Not a PEM certificate: " << takeToolkitError());

  // DER is accepted only when one certificate fills the whole file.
  certificate.reset(decodeWhole<X509, d2i_X509, X509_free>(_bytes));
  if (certificate) return encodeCertificate(certificate.get());
  CLI_TRACE_DEBUG("Not a DER certificate: " << takeToolkitError());
  return std::nullopt;
}

// Unlike readCertificate, a file that is no PKCS #7 message throws. Each result entry is one
// certificate's DER, or nullopt where encoding it threw, so positions follow the message's order.
std::vector<std::optional<std::string>> CLICertificateFile::readPkcs7Certificates() const {
  CLI_TRACE_SCOPE();
  BioPtr memory = openMemory(_bytes);
  Pkcs7Ptr message(PEM_read_bio_PKCS7(memory.get(), nullptr, nullptr, nullptr));
  if (!message) {
    CLI_TRACE_DEBUG("Not a PEM PKCS #7 message: " << takeToolkitError());
    message.reset(decodeWhole<PKCS7, d2i_PKCS7, PKCS7_free>(_bytes));
  }
  if (!message) {
    CLI_THROW(Utils::ErrorCode::kCertificateReadFailed,
              "Failed to read a PKCS #7 message: " << takeToolkitError());
  }

  STACK_OF(X509)* certificates = nullptr;
  // Both union pointers are checked before use, since a message of the right type may still carry
  // no content.
  if (PKCS7_type_is_signed(message.get()) && message->d.sign != nullptr) {
    certificates = message->d.sign->cert;
  } else if (PKCS7_type_is_signedAndEnveloped(message.get()) && message->d.signed_and_enveloped != nullptr) {
    certificates = message->d.signed_and_enveloped->cert;
  } else {
    CLI_THROW(Utils::ErrorCode::kCertificateStoreFailed,
              "PKCS #7 message of type " << OBJ_obj2nid(message->type) << " carries no certificates");
  }

  std::vector<std::optional<std::string>> result;
  // A message without a certificate stack gives an empty vector, not a failure.
  const int count = certificates ? sk_X509_num(certificates) : 0;
  for (int i = 0; i < count; ++i) {
    try {
      result.push_back(encodeCertificate(sk_X509_value(certificates, i)));
    } catch (const Utils::CLIException& e) {
      result.push_back(std::nullopt);
    }
  }
  return result;
}

}  // namespace Client
}  // namespace RIDAVIZ
