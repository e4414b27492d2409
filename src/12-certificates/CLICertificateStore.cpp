/*
 * Carries out the certificate commands and the connection's trust decision over the certificate
 * service held in _certService. The commands build a store at level High with no callback; list
 * and delete query the service, and import reads a file through CLICertificateFile, then goes
 * through _importPkiData, which stores, checks expiry and marks trusted. atomically wraps a lambda
 * in the service's runAtomically and turns a DaxoException into a CLIException with the caller's
 * code, so a multi-step change such as a PKCS #7 import or clearing the store commits as one.
 * validateCertificate returns failures as codes to the TLS handshake instead of throwing them.
 */
#include "CLICertificateStore.h"

#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <sstream>

#include "CLICertificateFile.h"
#include "CLICommandLine.h"
#include "CLIConsoleUtils.h"
#include "CLITrace.h"
#include "CLIVexaServiceManager.h"
#include "PosixIO.h"
#include "StoreExceptions.h"

namespace RIDAVIZ {
namespace Client {

namespace {

using Daxo::EXCEPTIONS::DaxoException;

CLICertificate toRecord(const Daxo::CERT::ICertificate& certificate) {
  // Copies the service's five texts and the DER encoding into the client's value record.
  return CLICertificate(certificate.getIssuer(), certificate.getSubject(), certificate.getNotBefore(),
                        certificate.getNotAfter(), certificate.getSerial(), certificate.getEncoded());
}

// The current UTC time as the certificate service writes times: "20240131235959Z".
std::string currentTimeString() {
  // gmtime_r gives UTC fields; tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  // Fixed-width digits make plain string comparison order times: "20231231235959Z" <
  // "20240101000000Z".
  time_t now = ::time(nullptr);
  struct tm parts;
  gmtime_r(&now, &parts);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

unsigned decimalDigits(std::size_t value) {
  // Counts digits by repeated division: 0 to 9 give 1, 10 gives 2, 123 gives 3.
  unsigned digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

void listCommand() {
  CLI_TRACE_SCOPE();
  CLICertificateStore store;
  std::list<CLICertificate> certificates = store.listCertificates();
  // All prefixes line up: "1: " for up to nine entries, "1:  " and "10: " for ten to 99.
  const unsigned width = decimalDigits(certificates.size()) + 2;
  // number is pre-incremented in the loop, so the first entry is printed as 1.
  unsigned number = 0;
  for (const CLICertificate& certificate : certificates) {
    std::ostringstream block;
    certificate.printNumbered(block, ++number, width);
    // Each certificate's block is built in memory and written with a single call.
    Platform::writeString(block.str());
  }
}

void deleteCommand(const std::string& ids) {
  CLI_TRACE_SCOPE();
  std::vector<std::string> tokens;
  std::istringstream split(ids);
  // Splits on commas and drops empty pieces, so "A,,B," yields the two ids A and B.
  for (std::string token; std::getline(split, token, ',');) {
    if (!token.empty()) tokens.push_back(token);
  }
  CLICertificateStore store;
  // A certificate named twice is deleted at the first match; the second then fails, as it no
  // longer exists.
  store.atomically(
      [&] {
        // Listing inside the commit matches ids against the same state the deletions change; a
        // token that matches no certificate is ignored without error.
        for (const CLICertificate& certificate : store.listCertificates()) {
          for (const std::string& token : tokens) {
            if (certificate.getId() == token)
              store.deleteCertificate(certificate.getIssuer(), certificate.getSerial(), true);
          }
        }
      },
      Utils::ErrorCode::kUnexpected);
}

void importCommand(const std::string& path) {
  CLI_TRACE_SCOPE();
  struct stat info;
  // The path must exist as a regular file before a store is built; fromPath checks it again when
  // reading.
  if (PosixIO::statusOf(path, info) != 0 || !S_ISREG(info.st_mode)) {
    CLI_THROW(Utils::ErrorCode::kCertificateReadFailed, "Failed to access \"" << path << "\"");
  }
  CLICertificateStore store;
  store.importCertificate(path);
}

}  // namespace

// The command constructor: level High means validateCertificate never consults a callback, and
// there is none.
CLICertificateStore::CLICertificateStore() : CLICertificateStore(SecurityLevel::High, nullptr) {}

CLICertificateStore::CLICertificateStore(SecurityLevel level, CertificateValidationCallback callback)
    : CLICertificateStore(CLIVexaServiceManager::getInstance()->getCertificateService(), level,
                          std::move(callback)) {}

CLICertificateStore::CLICertificateStore(Daxo::RT::SmartPointer<Daxo::CERT::ICertService> service,
                                         SecurityLevel level, CertificateValidationCallback callback)
    : _certService(std::move(service)), _securityLevel(level), _validationCallback(std::move(callback)) {
  CLI_TRACE_SCOPE();
}

CLICertificateStore::~CLICertificateStore() = default;

void CLICertificateStore::atomically(const std::function<void()>& activity, int failureCode) {
  CLI_TRACE_SCOPE();
  try {
    // Only DaxoException is translated into failureCode by this handler; a CLIException from the
    // activity is not caught here.
    Daxo::RT::checkDeref(_certService)->runAtomically(activity);
  } catch (const DaxoException& e) {
    CLI_THROW_MESSAGE(failureCode, e.getMessage(), "Failed with: " << e.getMessage());
  }
}

std::list<CLICertificate> CLICertificateStore::listCertificates() {
  CLI_TRACE_SCOPE();
  std::list<CLICertificate> result;
  try {
    for (const auto& certificate :
         Daxo::RT::checkDeref(_certService)->listCertificates(Daxo::Attributes::Empty())) {
      // Each service object becomes a value record at once, so the returned list holds no service
      // objects.
      result.push_back(toRecord(*Daxo::RT::checkDeref(certificate)));
    }
  } catch (const DaxoException& e) {
    CLI_THROW_MESSAGE(Utils::ErrorCode::kUnexpected, e.getMessage(), "Failed with: " << e.getMessage());
  }
  return result;
}

void CLICertificateStore::deleteCertificate(const std::string& issuer, const std::string& serial,
                                            bool mustExist) {
  CLI_TRACE_SCOPE();
  if (mustExist) {
    // The existence check lists the whole store and requires both serial and issuer to match,
    // since an X.509 serial is unique only per issuer.
    bool found = false;
    for (const CLICertificate& certificate : listCertificates()) {
      if (certificate.getSerial() == serial && certificate.getIssuer() == issuer) {
        found = true;
        break;
      }
    }
    if (!found) CLI_THROW(Utils::ErrorCode::kUnexpected, "No stored certificate of serial " << serial);
  }
  try {
    Daxo::RT::checkDeref(_certService)->removeCertificate(issuer, serial);
  } catch (const DaxoException& e) {
    CLI_THROW_MESSAGE(Utils::ErrorCode::kUnexpected, e.getMessage(), "Failed with: " << e.getMessage());
  }
}

void CLICertificateStore::deleteAllCertificates() {
  CLI_TRACE_SCOPE();
  for (const CLICertificate& certificate : listCertificates()) {
    // mustExist is false because the certificates were just listed; the first failing removal
    // throws out of the loop and leaves the rest in place.
    deleteCertificate(certificate.getIssuer(), certificate.getSerial(), false);
  }
}

int CLICertificateStore::validateCertificate(const unsigned char* der, int length) {
  CLI_TRACE_SCOPE();
  // At Low every certificate is accepted without parsing it or consulting the service.
  if (_securityLevel == SecurityLevel::Low) return 0;
  try {
    Daxo::CERT::ICertService& service = *Daxo::RT::checkDeref(_certService);
    // A null pointer or a non-positive length counts as zero bytes, which skips the fast path and
    // leaves the outcome to parseCertificates.
    const std::size_t size = der != nullptr && length > 0 ? static_cast<std::size_t>(length) : 0;
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    auto trust = service.getTrustMaterial(Daxo::CERT::kAllPurposes);
    // The usual case, a trusted certificate within its validity, needs no full parse.
    const std::string encoded =
        size > 0 ? std::string(reinterpret_cast<const char*>(der), size) : std::string();
    // Fast path: a certificate byte-identical to one in the trust material and within its validity
    // is accepted without a full parse or chain validation.
    if (size > 0 && trust->containsEncoded(encoded) &&
        Daxo::CERT::checkValidityOfEncoded(encoded, now) == Daxo::CERT::kValid) {
      CLI_TRACE_DEBUG("Validation status: " << Daxo::CERT::kValid);
      return 0;
    }
    // Only the server's single certificate is parsed and validated, against all trust material at
    // `now`.
    auto certificates = service.parseCertificates({Daxo::createByteArray(der, size)});
    int status = service.validateCertificates(certificates, trust, now);
    CLI_TRACE_DEBUG("Validation status: " << status);
    if (status == Daxo::CERT::kValid) return 0;
    // High rejects any certificate the service did not validate without asking; below High the
    // callback decides, and with no callback the answer stays reject.
    if (_securityLevel == SecurityLevel::High) return Utils::ErrorCode::kCertificateNotTrusted;

    int decision = kRejectCertificate;
    if (_validationCallback) {
      // `expired` is true only for status kExpired; askUser uses it to withhold the store option.
      decision = _validationCallback(status == Daxo::CERT::kExpired,
                                     toRecord(*Daxo::RT::checkDeref(certificates.at(0))));
    }
    switch (decision) {
      case kRejectCertificate:
        return Utils::ErrorCode::kCertificateNotTrusted;
      case kAcceptCertificateOnce:
        return 0;
      case kAcceptAndStoreCertificate:
        // Storing runs as its own commit; an expired certificate makes _importPkiData throw
        // kCertificateExpiredNotSaved, which reaches the CLIException handler below and becomes
        // the return value.
        atomically([&] { _importPkiData(reinterpret_cast<const char*>(der), static_cast<int>(size)); },
                   Utils::ErrorCode::kCertificateImportFailed);
        return 0;
      default:
        CLI_TRACE_ERROR("Unknown decision: " << decision);
        return Utils::ErrorCode::kUnexpected;
    }
  } catch (const Utils::CLIException& e) {
    // Any CLIException, from the callback or from storing, is returned as its code, so the
    // handshake sees a code rather than an exception.
    return e.getCode();
  } catch (const DaxoException& e) {
    CLI_TRACE_ERROR("Failed with: " << e.getMessage());
    return Utils::ErrorCode::kUnexpected;
  }
}

void CLICertificateStore::importCertificate(const std::string& path) {
  CLI_TRACE_SCOPE();
  // fromPath throws for an unreadable path before anything touches the store.
  CLICertificateFile file = CLICertificateFile::fromPath(path);
  std::optional<std::string> der = file.readCertificate();
  // A file that is not a single certificate is taken as PKCS #7; readPkcs7Certificates throws if
  // it is not that either.
  if (!der) {
    _importPKCS7(file);
    return;
  }
  atomically([&] { _importPkiData(der->data(), static_cast<int>(der->size())); },
             Utils::ErrorCode::kCertificateImportFailed);
}

std::list<CLICertificate> CLICertificateStore::_importPkiData(const char* data, int length) {
  CLI_TRACE_SCOPE();
  std::list<CLICertificate> result;
  try {
    Daxo::CERT::ICertService& service = *Daxo::RT::checkDeref(_certService);
    auto imported =
        service.importPkiData(std::string(data, length > 0 ? static_cast<std::size_t>(length) : 0),
                              Daxo::CERT::kImportReplace, Daxo::Attributes::Empty());
    // Compared as text with getNotAfter, which relies on both using the fixed-width form built by
    // currentTimeString.
    const std::string now = currentTimeString();
    CLI_TRACE_DEBUG("Time string " << now);
    for (const auto& item : imported) {
      const Daxo::CERT::ICertificate& certificate = *Daxo::RT::checkDeref(item);
      // Example: notAfter "20200101000000Z" is less than now "20240131235959Z", so that
      // certificate is removed and the import stops; certificates earlier in `imported` stay
      // trusted.
      if (certificate.getNotAfter() < now) {
        service.removeCertificate(certificate.getIssuer(), certificate.getSerial());
        CLI_THROW(Utils::ErrorCode::kCertificateExpiredNotSaved, "Certificate expired");
      }
      service.markTrusted(certificate.getIssuer(), certificate.getSerial(), true);
      result.push_back(toRecord(certificate));
    }
  } catch (const DaxoException& e) {
    // A DaxoException becomes kCertificateImportFailed; the expiry CLIException thrown above
    // passes through unchanged.
    CLI_THROW(Utils::ErrorCode::kCertificateImportFailed, "Failed with: " << e.getMessage());
  }
  return result;
}

void CLICertificateStore::_importPKCS7(const CLICertificateFile& file) {
  CLI_TRACE_SCOPE();
  // Read before the commit, so a file that is no PKCS #7 message throws without starting one.
  const std::vector<std::optional<std::string>> certificates = file.readPkcs7Certificates();
  // The whole message is one commit; its report is written once the commit is done, so that it
  // never tells of certificates that did not make it into the store.
  std::vector<std::string> report;
  atomically(
      [&] {
        for (std::size_t i = 0; i < certificates.size(); ++i) {
          std::ostringstream line;
          // Report indexes count from 0 in message order, matching positions in the vector from
          // readPkcs7Certificates.
          if (!certificates[i]) {
            CLI_TRACE_WARN("Failed to access certificate #" << i);
            line << "Failed to retrieve certificate #" << i << " from PKCS #7 message." << std::endl;
            report.push_back(line.str());
            continue;
          }
          // Catching per certificate keeps one failure, an expired certificate included, from
          // aborting the commit for the others.
          try {
            for (const CLICertificate& imported :
                 _importPkiData(certificates[i]->data(), static_cast<int>(certificates[i]->size()))) {
              // `line` is reused, so it is emptied before each imported record.
              line.str("");
              line << "Imported certificate #" << i << " from PKCS #7 message:" << std::endl;
              report.push_back(line.str());
              std::ostringstream block;
              imported.print(block);
              block << std::endl;
              report.push_back(block.str());
            }
          } catch (const Utils::CLIException& e) {
            CLI_TRACE_WARN("Failed to import certificate #"
                           << i << " with code: " << Utils::formatErrorCode(e.getCode()));
            line.str("");
            line << "Failed to import certificate #" << i << " from PKCS #7 message."
                 << " Code: " << Utils::formatErrorCode(e.getCode()) << std::endl;
            report.push_back(line.str());
          }
        }
      },
      Utils::ErrorCode::kCertificateImportFailed);
  // Runs only after atomically returns; if the commit throws, nothing is printed.
  for (const std::string& text : report) Platform::writeString(text);
}

bool handleCertificates(const CommandLine& commandLine) {
  CLI_TRACE_SCOPE();
  // The order of this chain sets precedence: when several options are given, only the first one
  // here runs.
  if (commandLine.isSpecified(CommandLine::CertificateList)) {
    listCommand();
  } else if (commandLine.isSpecified(CommandLine::CertificateClearStorage)) {
    CLICertificateStore store;
    // Clearing runs as one commit, so an interrupted run removes either every certificate or none.
    store.atomically([&store] { store.deleteAllCertificates(); }, Utils::ErrorCode::kUnexpected);
  } else if (commandLine.isSpecified(CommandLine::CertificateDelete)) {
    deleteCommand(commandLine.getValue(CommandLine::CertificateDelete));
  } else if (commandLine.isSpecified(CommandLine::CertificateImport)) {
    importCommand(commandLine.getValue(CommandLine::CertificateImport));
  } else {
    return false;
  }
  return true;
}

}  // namespace Client
}  // namespace RIDAVIZ
