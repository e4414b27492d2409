// Test helper of the end-to-end tests: validates a DER certificate against the trusted store of the
// per-user secure storage, as the connection does with a server's certificate during a TLS
// handshake, and ends the run as the client does (backup, then cleanup).
//
//   ridaviz_validate_certificate <DER file> <low|medium|high> <decision>
//
// Prints "asked expired=<0|1> id=<Id>" when the store asks for a decision (answered with
// <decision>), then "result=<code>". A failure to open the store prints "error=<code>" and exits 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "CLICertificateStore.h"
#include "CLIException.h"
#include "CLIVexaServiceManager.h"

using RIDAVIZ::Client::CLICertificate;
using RIDAVIZ::Client::CLICertificateStore;
using RIDAVIZ::Client::CLIVexaServiceManager;
using RIDAVIZ::Client::SecurityLevel;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <DER file> <low|medium|high> <decision>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string level = argv[2];
  const SecurityLevel securityLevel = level == "low"      ? SecurityLevel::Low
                                      : level == "medium" ? SecurityLevel::Medium
                                                          : SecurityLevel::High;
  const int decision = std::atoi(argv[3]);
  int status = 0;
  try {
    CLICertificateStore store(securityLevel, [decision](bool expired, const CLICertificate& certificate) {
      std::printf("asked expired=%d id=%s\n", expired ? 1 : 0, certificate.getId().c_str());
      return decision;
    });
    int code = store.validateCertificate(reinterpret_cast<const unsigned char*>(der.data()),
                                         static_cast<int>(der.size()));
    std::printf("result=%s\n", RIDAVIZ::Utils::formatErrorCode(code).c_str());
    CLIVexaServiceManager::backup();
  } catch (const RIDAVIZ::Utils::CLIException& e) {
    std::printf("error=%s\n", RIDAVIZ::Utils::formatErrorCode(e.getCode()).c_str());
    status = 1;
  }
  CLIVexaServiceManager::cleanup();
  return status;
}
