// Imports arbitrary bytes as a certificate file (one certificate in PEM or DER, or a PKCS #7
// message in PEM or DER) into an empty store held in memory, through the certificate service, as
// -certImport does. Any failure must be a CLIException; a failed import leaves the store as it was
// (empty), and whatever was stored lists again.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "CLICertificateStore.h"
#include "CLIException.h"
#include "FuzzCheck.h"
#include "MemoryCertificateRecords.h"

using RIDAVIZ::Client::CLICertificate;
using RIDAVIZ::Client::CLICertificateStore;
using RIDAVIZ::Client::SecurityLevel;
using RIDAVIZ::Fuzz::check;
using RIDAVIZ::Testing::MemoryCertificateRecords;
using RIDAVIZ::Utils::CLIException;

namespace {

std::string gFile;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The import reads a file: it lives in memory where the system offers that.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/ridaviz-fuzz-certificate.XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) std::abort();
  close(fd);
  gFile = pattern;
  std::atexit([] { unlink(gFile.c_str()); });
  RIDAVIZ::Fuzz::silenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = open(gFile.c_str(), O_WRONLY | O_TRUNC);
  check(fd >= 0 && write(fd, data, size) == static_cast<ssize_t>(size));
  close(fd);

  auto records = std::make_shared<MemoryCertificateRecords>();
  auto service = Daxo::CERT::createCertService(records);
  CLICertificateStore store(service, SecurityLevel::High, nullptr);
  try {
    store.importCertificate(gFile);
  } catch (const CLIException&) {
    check(records->table.empty());
    return 0;
  }

  for (const CLICertificate& certificate : store.listCertificates()) {
    check(!certificate.getId().empty());
  }
  return 0;
}
