#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Daxo.h"
#include "DaxoCertificate.h"

namespace Vexa {
class Store;
}

// The certificate service ("CertificateManagement") of the secure storage platform: the trusted
// server certificates, kept in the table "certificates" of the encrypted store. Every change is
// committed to the store before the call returns; a failed call changes nothing.
namespace Daxo {
namespace CERT {

extern const char* const kCertServiceName;   // "CertificateManagement"
extern const char* const kCertificateTable;  // "certificates"
// The trust index of the certificate table: the SHA-256 of each stored certificate's DER to the key
// of its record, and kTrustIndexComplete, present once the index covers the whole table.
extern const char* const kTrustIndexTable;     // "certificate-trust"
extern const char* const kTrustIndexComplete;  // "complete"

// Trust material for every purpose.
constexpr int kAllPurposes = 0xFFFF;
// importPkiData: a stored certificate with the issuer and serial of an imported one is replaced by it.
constexpr int kImportReplace = 1;

// The certificates marked trusted: those of the records' trust index when asked, or, for records
// without one, those marked when the material was taken.
class ITrustMaterial {
 public:
  virtual ~ITrustMaterial();
  virtual bool contains(const ICertificate& certificate) const = 0;
  // The same for the DER bytes of a certificate.
  virtual bool containsEncoded(const std::string& der) const = 0;
};

// A certificate is named by its issuer and serial; there is at most one per pair. Listings are in
// the order the certificates were first imported. Filters (`Attributes`) select by exact equality
// of the attributes "issuer", "subject" and "serial"; Attributes::Empty() selects all. Failures
// throw DaxoException: ObjectNotFoundException for a certificate that is not there,
// InvalidArgumentException for bytes or attributes that are not accepted, SystemException when the
// store cannot be written.
class ICertService : public SVC::IService {
 public:
  virtual std::vector<RT::SmartPointer<ICertificate>> listCertificates(const Attributes& filter) = 0;
  virtual void removeCertificate(const std::string& issuer, const std::string& serial) = 0;
  // One certificate per byte array, each exactly one DER certificate; nothing is stored.
  virtual std::vector<RT::SmartPointer<ICertificate>> parseCertificates(
      const std::vector<ByteArray>& ders) = 0;
  virtual RT::SmartPointer<ITrustMaterial> getTrustMaterial(int purposes) = 0;
  // The status of the first certificate of `chain` (the peer's own) at `time` (seconds since 1970):
  // kExpired after its notAfter, kNotYetValid before its notBefore, else kValid when its DER
  // equals a trusted certificate's and kUntrusted when not.
  virtual int validateCertificates(const std::vector<RT::SmartPointer<ICertificate>>& chain,
                                   const RT::SmartPointer<ITrustMaterial>& trust, int64_t time) = 0;
  // Stores, not yet trusted, the DER certificates that `data` holds back to back and that match
  // `filter`, and returns them. Without kImportReplace a certificate already stored under its issuer
  // and serial is refused (InvalidArgumentException). One commit for all of them.
  virtual std::vector<RT::SmartPointer<ICertificate>> importPkiData(const std::string& data, int flags,
                                                                    const Attributes& filter) = 0;
  // Marks a stored certificate trusted or not.
  virtual void markTrusted(const std::string& issuer, const std::string& serial, bool trusted) = 0;
};

// Where the service keeps its records: one table of keys to bytes.
class ICertificateRecords {
 public:
  virtual ~ICertificateRecords();
  virtual std::map<std::string, std::string> load() const = 0;
  // Passes each record to `visit` in key order; by default from load(), where the records allow
  // it one at a time, so that they are never held whole.
  using Visit = std::function<void(const std::string& key, const std::string& record)>;
  virtual void forEach(const Visit& visit) const;
  // Puts the keys with a value and erases those without, all in one commit or not at all.
  virtual void commit(const std::map<std::string, std::optional<std::string>>& changes) = 0;
  // Runs `activity` so that the commits made inside it become one (IService::runAtomically).
  virtual void runAtomically(const std::function<void()>& activity);
  // A number that changes whenever the records change, so that a reader can keep what it parsed
  // while it stays the same; none when the records cannot tell (then every read loads them again).
  virtual std::optional<uint64_t> version() const;
  // Whether the records keep a trust index; without one, the trust check loads them all.
  virtual bool hasTrustIndex() const;
  // With a trust index: whether a record holds exactly this DER and is marked trusted, found
  // without reading the others.
  virtual bool trusted(const std::string& der) const;
};

RT::SmartPointer<ICertService> createCertService(std::shared_ptr<ICertificateRecords> records);

// The service on the table kCertificateTable of an open store: the factory the service locator
// hands out under kCertServiceName. Keeps the store's trust index (keepTrustIndex).
RT::SmartPointer<SVC::IService> createCertificateService(const std::shared_ptr<Vexa::Store>& store);

// Has every commit of the store that changes something bring kTrustIndexTable up to date with
// kCertificateTable, so a store without the index gets it at its next commit, whatever it changes.
void keepTrustIndex(Vexa::Store& store);

}  // namespace CERT
}  // namespace Daxo
