#pragma once

#include <functional>
#include <list>
#include <string>

#include "CLICertificate.h"
#include "CLISecuritySettings.h"
#include "DaxoCertService.h"

namespace RIDAVIZ {
namespace Client {

class CLICertificateFile;
class CommandLine;

// What the connection decides for a server certificate that the store does not trust.
enum CertificateDecision : int {
  kRejectCertificate = 0,
  kAcceptCertificateOnce = 1,  // for this handshake only; nothing is stored
  kAcceptAndStoreCertificate = 2,
};

// Asks the connection what to do with a server certificate that the store does not trust; `expired`
// tells that its validity has ended. Returns a CertificateDecision; any other value is an error. It
// runs inside the TLS handshake and may hold a dialogue at the console. A CLIException it throws
// becomes the result of validateCertificate; any other exception passes through.
using CertificateValidationCallback = std::function<int(bool expired, const CLICertificate& certificate)>;

// The client's view of the trusted server certificates kept by the certificate service of the
// secure storage: lists, deletes and imports them, and decides whether a server certificate is
// trusted, asking the callback when the security level leaves the decision to it.
class CLICertificateStore {
 public:
  // For the certificate commands: security level High, no callback.
  CLICertificateStore();
  // For the connection: `level` is the client's security level (SecuritySettings).
  CLICertificateStore(SecurityLevel level, CertificateValidationCallback callback);
  // On a given certificate service, so that the store can work without the process's secure storage.
  CLICertificateStore(Daxo::RT::SmartPointer<Daxo::CERT::ICertService> service, SecurityLevel level,
                      CertificateValidationCallback callback);
  virtual ~CLICertificateStore();

  CLICertificateStore(const CLICertificateStore&) = delete;
  CLICertificateStore& operator=(const CLICertificateStore&) = delete;

  // In the order of the service. Throws CLIException 0x1000002 when the service fails.
  std::list<CLICertificate> listCertificates();
  // Throws CLIException 0x1000002 when the service fails, or when `mustExist` is set and no stored
  // certificate has this issuer and serial.
  void deleteCertificate(const std::string& issuer, const std::string& serial, bool mustExist);
  // Deletes one certificate after the other; the first failure stops and is thrown.
  void deleteAllCertificates();

  // The server's certificate met in a TLS handshake, as DER. 0 when it is to be accepted, else the
  // code of the failure: 0x1000100 rejected, 0x1000204 an expired certificate that was to be
  // stored, 0x1000002 a failure of the service, an unreadable certificate or an unknown decision.
  int validateCertificate(const unsigned char* der, int length);

  // Imports and trusts the certificates of a file: one certificate (PEM or DER) silently, or those of a
  // PKCS #7 message with a line per certificate on standard output. Throws CLIException (0x1000200 to
  // 0x1000204, or 4); a failing certificate of a PKCS #7 message is reported and skipped.
  void importCertificate(const std::string& path);

  // Runs `activity` (any of the calls above) as one commit of the store: a run killed at any moment
  // leaves all of its changes or none. A commit that fails throws CLIException `failureCode` and
  // changes nothing. The activity must not wait at the console or on the network.
  void atomically(const std::function<void()>& activity, int failureCode);

 private:
  // Stores the DER certificates of `data` and marks them trusted. An expired one is removed again and
  // CLIException 0x1000204 is thrown; those before it stay trusted. (Every caller hands in one.)
  std::list<CLICertificate> _importPkiData(const char* data, int length);
  void _importPKCS7(const CLICertificateFile& file);

  Daxo::RT::SmartPointer<Daxo::CERT::ICertService> _certService;
  SecurityLevel _securityLevel;
  CertificateValidationCallback _validationCallback;
};

// Carries out the first of -certList, -certClear, -certDel and -certImport that the command line
// holds and returns true; false when it holds none. Throws CLIException.
bool handleCertificates(const CommandLine& commandLine);

}  // namespace Client
}  // namespace RIDAVIZ
