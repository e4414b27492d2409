/*
 * Tests the reading side of CLICertificateFile. fromPath takes its bytes only from a regular file
 * or a link to one, up to kMaximumSize, and refuses every other path with the single code
 * 0x1000201. readCertificate yields the first certificate's DER from PEM text or from exact DER,
 * and nullopt for anything else. readPkcs7Certificates lists a PKCS #7 message's certificates in
 * order, and reports failures with a code. The local certificate helper varies serial and subject,
 * so certificates built from different numbers have different bytes.
 */
#include "CLICertificateFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "CLIException.h"
#include "CodeOf.h"
#include "ScopedEnvironment.h"
#include "TestCertificates.h"
#include "TestFiles.h"

using RIDAVIZ::Client::CLICertificateFile;
using RIDAVIZ::Testing::CertificateSpec;
using RIDAVIZ::Testing::derToPem;
using RIDAVIZ::Testing::makeCertificateDer;
using RIDAVIZ::Testing::makePkcs7;
using RIDAVIZ::Testing::TempDirectory;

using RIDAVIZ::Testing::writeFile;

using RIDAVIZ::Testing::codeOf;

namespace {

// Serial and subject both come from `serial`, so certificate(1) and certificate(2) differ and the
// cases can tell the first PEM block from the second.
std::string certificate(int64_t serial) {
  CertificateSpec spec;
  spec.serial = std::to_string(serial);
  spec.subject = "CN=host" + std::to_string(serial) + ",O=Ridaviz Test";
  return makeCertificateDer(spec);
}

}  // namespace

TEST(CLICertificateFile, ReadsRegularFilesOnly) {
  TempDirectory temp;
  const std::string der = certificate(1);
  writeFile(temp.path("cert.der"), der);
  // A plain DER file comes back byte for byte, and an empty regular file gives empty bytes rather
  // than a failure.
  EXPECT_EQ(CLICertificateFile::fromPath(temp.path("cert.der")).getBytes(), der);
  writeFile(temp.path("empty"), "");
  EXPECT_EQ(CLICertificateFile::fromPath(temp.path("empty")).getBytes(), "");
  // fromPath is expected to follow a symbolic link to a regular file and return the target's
  // bytes.
  ASSERT_EQ(::symlink(temp.path("cert.der").c_str(), temp.path("link").c_str()), 0);
  EXPECT_EQ(CLICertificateFile::fromPath(temp.path("link")).getBytes(), der);

  // A FIFO without a writer would block a plain open or read.
  ASSERT_EQ(::mkfifo(temp.path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(temp.path("directory").c_str(), 0700), 0);
  // Each refused path must give the same code: a missing file, a directory, the writerless FIFO, a
  // character device and the empty path.
  std::vector<std::string> refused = {temp.path("missing"), temp.path("directory"), temp.path("fifo"),
                                      "/dev/null", ""};
  if (::geteuid() != 0) {  // permissions do not stop the super-user
    writeFile(temp.path("unreadable"), der);
    ::chmod(temp.path("unreadable").c_str(), 0);
    refused.push_back(temp.path("unreadable"));
  }
  for (const std::string& path : refused) {
    EXPECT_EQ(codeOf([&] { CLICertificateFile::fromPath(path); }), 0x1000201) << path;
  }
}

TEST(CLICertificateFile, SizeLimit) {
  TempDirectory temp;
  const std::string path = temp.path("big");
  // The two sizes bracket the limit: exactly kMaximumSize passes and one byte more is refused.
  for (off_t size : {off_t(CLICertificateFile::kMaximumSize), off_t(CLICertificateFile::kMaximumSize + 1)}) {
    writeFile(path, "");
    // truncate grows the empty file to `size` zero bytes, so the content that fits is no
    // certificate and readCertificate must give nullopt.
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
    const bool fits = size <= off_t(CLICertificateFile::kMaximumSize);
    int32_t code = codeOf([&] {
      CLICertificateFile file = CLICertificateFile::fromPath(path);
      EXPECT_EQ(file.getBytes().size(), static_cast<std::size_t>(size));
      EXPECT_EQ(file.readCertificate(), std::nullopt);
    });
    // The size test expects codeOf to give -1 when the lambda runs to its end, and the refusal
    // code when the file is one byte over.
    EXPECT_EQ(code, fits ? -1 : 0x1000201) << size;
  }
}

TEST(CLICertificateFile, ReadsOneCertificateAsPemOrDer) {
  const std::string der = certificate(1);
  const std::string other = certificate(2);
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"PEM", derToPem(der)},
      {"PEM with text around it", "Subject: server.test\r\n" + derToPem(der) + "trailing words\n"},
      {"first of two PEM blocks", derToPem(der) + derToPem(other)},
      {"PEM without its last line end", derToPem(der).substr(0, derToPem(der).size() - 1)},
      {"DER", der},
  };
  for (const auto& c : cases) {
    // Every case must give exactly the DER of certificate(1). This includes text around the block,
    // a second block that is ignored, and a missing final line end.
    EXPECT_EQ(CLICertificateFile::fromBytes(c.bytes).readCertificate(), std::optional<std::string>(der))
        << c.label;
  }
}

TEST(CLICertificateFile, NoCertificateInOtherBytes) {
  const std::string der = certificate(1);
  std::string pem = derToPem(der);
  std::string damagedPem = pem;
  damagedPem[40] = '*';  // inside the Base64 text
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"garbage", "this is no certificate\n"},
      {"DER with a trailing byte", der + '\0'},
      {"DER with its first byte changed", '\x31' + der.substr(1)},
      {"damaged PEM", damagedPem},
      {"PEM cut short", pem.substr(0, pem.size() / 2)},
      {"PEM under another label",
       "-----BEGIN PUBLIC KEY-----" + pem.substr(27, pem.size() - 52) + "-----END PUBLIC KEY-----\n"},
      {"PKCS #7", makePkcs7({der}, false)},
      {"PEM PKCS #7", makePkcs7({der}, true)},
  };
  for (const auto& c : cases) {
    // readCertificate signals every case here with nullopt rather than an error, including PKCS #7
    // input, which only readPkcs7Certificates accepts.
    EXPECT_EQ(CLICertificateFile::fromBytes(c.bytes).readCertificate(), std::nullopt) << c.label;
  }
  // Every truncation of a DER certificate.
  for (std::size_t size = 0; size < der.size(); ++size) {
    // Every prefix of the DER, from empty up to one byte short, must be refused.
    ASSERT_EQ(CLICertificateFile::fromBytes(der.substr(0, size)).readCertificate(), std::nullopt) << size;
  }
}

TEST(CLICertificateFile, ReadsTheCertificatesOfAPkcs7Message) {
  const std::vector<std::string> ders = {certificate(1), certificate(2), certificate(3)};
  // The certificates are expected back in message order, each wrapped in an optional, for both the
  // PEM and the DER form.
  std::vector<std::optional<std::string>> expected(ders.begin(), ders.end());
  for (bool pem : {true, false}) {
    EXPECT_EQ(CLICertificateFile::fromBytes(makePkcs7(ders, pem)).readPkcs7Certificates(), expected) << pem;
    // A message holding no certificates yields an empty list, not an error.
    EXPECT_TRUE(CLICertificateFile::fromBytes(makePkcs7({}, pem)).readPkcs7Certificates().empty()) << pem;
  }
}

TEST(CLICertificateFile, Pkcs7Failures) {
  const std::string message = makePkcs7({certificate(1), certificate(2)}, false);
  const struct {
    const char* label;
    std::string bytes;
    int32_t code;
  } cases[] = {
      {"empty", "", 0x1000201},
      {"garbage", "garbage\n", 0x1000201},
      {"a certificate", certificate(1), 0x1000201},
      {"a PEM certificate", derToPem(certificate(1)), 0x1000201},
      {"DER with a trailing byte", message + '\0', 0x1000201},
      // A PKCS #7 "data" message: 30 0f, OID 1.2.840.113549.1.7.1, [0] { OCTET STRING "ab" }.
      {"data message",
       std::string("\x30\x11\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01\xa0\x04\x04\x02\x61\x62", 19),
       0x1000200},
  };
  for (const auto& c : cases) {
    // Malformed or non-PKCS #7 bytes give 0x1000201, while the well-formed data message gives the
    // distinct code 0x1000200.
    EXPECT_EQ(codeOf([&] { CLICertificateFile::fromBytes(c.bytes).readPkcs7Certificates(); }), c.code)
        << c.label;
  }
  for (std::size_t size = 0; size < message.size(); ++size) {
    // Each prefix of the two-certificate DER message must fail with the malformed-input code.
    ASSERT_EQ(codeOf([&] { CLICertificateFile::fromBytes(message.substr(0, size)).readPkcs7Certificates(); }),
              0x1000201)
        << size;
  }
}
