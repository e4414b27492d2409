#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace RIDAVIZ {
namespace Client {

// A certificate file as the user hands it to -certImport: one certificate in PEM (RFC 7468
// "CERTIFICATE") or DER, or a PKCS #7 message (PEM or DER) carrying certificates. The file is read
// once, whole, when the object is built; the formats are then tried on the bytes in memory.
class CLICertificateFile {
 public:
  // Bigger files are refused rather than read.
  static constexpr std::size_t kMaximumSize = std::size_t{16} * 1024 * 1024;

  // Reads the regular file at `path`. Throws CLIException 0x1000201 when it is missing, not a
  // regular file (a directory, a FIFO, a device: these are never read, so nothing blocks), cannot be
  // opened or read, or is bigger than kMaximumSize.
  static CLICertificateFile fromPath(const std::string& path);
  static CLICertificateFile fromBytes(const std::string& bytes) { return CLICertificateFile(bytes); }

  // The DER encoding of the certificate the file holds: the first PEM "CERTIFICATE" block, else
  // the whole file read as one DER certificate. Empty when the file is neither. Throws CLIException
  // 0x1000200 when the toolkit cannot set up, 0x1000202 when the certificate cannot be encoded, and
  // code 4 when there is no memory for the encoding.
  std::optional<std::string> readCertificate() const;

  // The certificates of the PKCS #7 message the file holds (PEM "PKCS7" or the whole file as DER), in
  // message order, each as its DER encoding or empty when that one cannot be encoded. Throws
  // CLIException 0x1000201 when the file is no PKCS #7 message and 0x1000200 when the message
  // carries no certificate list (a type other than signed data) or the toolkit cannot set up.
  std::vector<std::optional<std::string>> readPkcs7Certificates() const;

  const std::string& getBytes() const { return _bytes; }

 private:
  explicit CLICertificateFile(std::string bytes) : _bytes(std::move(bytes)) {}

  std::string _bytes;
};

}  // namespace Client
}  // namespace RIDAVIZ
