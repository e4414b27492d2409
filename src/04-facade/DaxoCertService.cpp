#include "DaxoCertService.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "ByteOrder.h"
#include "Crypto.h"
#include "DaxoExceptions.h"
#include "Store.h"

namespace Daxo {
namespace CERT {

const char* const kCertServiceName = "CertificateManagement";
const char* const kCertificateTable = "certificates";
const char* const kTrustIndexTable = "certificate-trust";
const char* const kTrustIndexComplete = "complete";

ITrustMaterial::~ITrustMaterial() = default;
ICertificateRecords::~ICertificateRecords() = default;
void ICertificateRecords::forEach(const Visit& visit) const {
  for (const auto& [key, record] : load()) visit(key, record);
}
void ICertificateRecords::runAtomically(const std::function<void()>& activity) { activity(); }
std::optional<uint64_t> ICertificateRecords::version() const { return std::nullopt; }
bool ICertificateRecords::hasTrustIndex() const { return false; }
bool ICertificateRecords::trusted(const std::string&) const { return false; }

namespace {

using EXCEPTIONS::DaxoException;
using EXCEPTIONS::InvalidArgumentException;
using EXCEPTIONS::ObjectNotFoundException;
using EXCEPTIONS::SystemException;
using CertificateList = std::vector<RT::SmartPointer<ICertificate>>;

// A record: the format byte, the flags byte, then the certificate's DER. Its key is a sequence
// number of sixteen decimal digits, so that the table's key order is the order of import.
const char kRecordFormat = '\x01';
const char kTrustedFlag = '\x01';
const std::size_t kRecordHeaderSize = 2;
const std::size_t kKeyDigits = 16;

std::string makeKey(unsigned long long sequence) {
  char key[kKeyDigits + 1];
  std::snprintf(key, sizeof key, "%016llu", sequence);
  return key;
}

std::string makeRecord(const std::string& der, bool trusted) {
  std::string record;
  record.reserve(kRecordHeaderSize + der.size());
  record += kRecordFormat;
  record += trusted ? kTrustedFlag : '\0';
  record += der;
  return record;
}

bool isTrusted(const std::string& record) { return (record[1] & kTrustedFlag) != 0; }

// The key of a record's certificate in the trust index: the SHA-256 of its DER.
std::string digestOf(const std::string& record) {
  return Vexa::sha256(std::string_view(record).substr(kRecordHeaderSize));
}

void checkRecord(const std::string& key, const std::string& record) {
  if (key.size() != kKeyDigits || key.find_first_not_of("0123456789") != std::string::npos ||
      record.size() < kRecordHeaderSize || record[0] != kRecordFormat) {
    throw SystemException("Damaged certificate record " + key);
  }
}

// Looks a certificate up in the records' trust index, which decrypts only the matching records;
// without one, takes the trusted certificates of all records. Trust is a match of DER bytes: the
// stored certificates need no parsing for it, which in a store of thousands would cost more than
// the whole rest of a run.
class TrustMaterial : public ITrustMaterial {
 public:
  explicit TrustMaterial(std::shared_ptr<ICertificateRecords> records) {
    if (records->hasTrustIndex()) {
      _indexed = std::move(records);
      return;
    }
    records->forEach([this](const std::string& key, const std::string& record) {
      checkRecord(key, record);
      if (isTrusted(record)) _ders.insert(record.substr(kRecordHeaderSize));
    });
  }
  bool contains(const ICertificate& certificate) const override {
    return containsEncoded(certificate.getEncoded());
  }
  bool containsEncoded(const std::string& der) const override {
    return _indexed ? _indexed->trusted(der) : _ders.count(der) != 0;
  }

 private:
  std::shared_ptr<ICertificateRecords> _indexed;
  std::set<std::string> _ders;
};

bool matches(const ICertificate& certificate, const Attributes& filter) {
  for (const auto& [name, value] : filter.values()) {
    const std::string* actual = nullptr;
    if (name == "issuer") {
      actual = &certificate.getIssuer();
    } else if (name == "subject") {
      actual = &certificate.getSubject();
    } else if (name == "serial") {
      actual = &certificate.getSerial();
    } else {
      throw InvalidArgumentException("Unknown certificate attribute: " + name);
    }
    if (*actual != value) return false;
  }
  return true;
}

class CertService : public ICertService {
 public:
  explicit CertService(std::shared_ptr<ICertificateRecords> records) : _records(std::move(records)) {}

  const std::string& getServiceName() const override { return _name; }

  void runAtomically(const std::function<void()>& activity) override { _records->runAtomically(activity); }

  CertificateList listCertificates(const Attributes& filter) override {
    CertificateList result;
    for (const Entry& entry : entries()) {
      if (matches(*entry.certificate, filter)) result.push_back(entry.certificate);
    }
    return result;
  }

  void removeCertificate(const std::string& issuer, const std::string& serial) override {
    commit({{find(entries(), issuer, serial).key, std::nullopt}});
  }

  CertificateList parseCertificates(const std::vector<ByteArray>& ders) override {
    CertificateList result;
    for (const ByteArray& der : ders) {
      try {
        result.push_back(parseCertificate(der.data(), der.size()));
      } catch (const DaxoException& e) {
        throw InvalidArgumentException(e.getMessage());
      }
    }
    return result;
  }

  RT::SmartPointer<ITrustMaterial> getTrustMaterial(int purposes) override {
    if ((purposes & kAllPurposes) == 0) throw InvalidArgumentException("No purpose for the trust material");
    return RT::SmartPointer<ITrustMaterial>(new TrustMaterial(_records));
  }

  int validateCertificates(const CertificateList& chain, const RT::SmartPointer<ITrustMaterial>& trust,
                           int64_t time) override {
    if (chain.empty()) throw InvalidArgumentException("No certificate to validate");
    const ICertificate& peer = *RT::checkDeref(chain.front());
    ValidationStatus status = peer.checkValidity(time);
    if (status != kValid) return status;
    return RT::checkDeref(trust)->contains(peer) ? kValid : kUntrusted;
  }

  CertificateList importPkiData(const std::string& data, int flags, const Attributes& filter) override {
    CertificateList found = splitCertificates(data);
    const std::vector<Entry>& stored = entries();
    unsigned long long next = stored.empty() ? 1 : std::stoull(stored.back().key) + 1;
    // Key and DER of each name this import stores, so that a name met twice in `data` is one record.
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> named;
    std::map<std::string, std::optional<std::string>> changes;
    CertificateList imported;
    for (const RT::SmartPointer<ICertificate>& certificate : found) {
      if (!matches(*certificate, filter)) continue;
      const auto name = std::make_pair(certificate->getIssuer(), certificate->getSerial());
      std::string key;
      bool trusted = false;
      auto earlier = named.find(name);
      const Entry* existing = earlier == named.end() ? findEntry(stored, name.first, name.second) : nullptr;
      if (earlier != named.end() || existing != nullptr) {
        if ((flags & kImportReplace) == 0) {
          throw InvalidArgumentException("The certificate is stored already: serial " +
                                         certificate->getSerial());
        }
        // The same bytes again keep their trust; other bytes under the same name start untrusted.
        if (earlier != named.end()) {
          key = earlier->second.first;
        } else {
          key = existing->key;
          trusted = existing->trusted && existing->certificate->getEncoded() == certificate->getEncoded();
        }
      } else {
        key = makeKey(next++);
      }
      named[name] = std::make_pair(key, certificate->getEncoded());
      _cache.emplace(Vexa::sha256(certificate->getEncoded()), certificate);
      changes[key] = makeRecord(certificate->getEncoded(), trusted);
      imported.push_back(certificate);
    }
    if (!changes.empty()) commit(changes);
    return imported;
  }

  void markTrusted(const std::string& issuer, const std::string& serial, bool trusted) override {
    const Entry& entry = find(entries(), issuer, serial);
    if (entry.trusted == trusted) return;
    commit({{entry.key, makeRecord(entry.certificate->getEncoded(), trusted)}});
  }

 private:
  struct Entry {
    std::string key;
    RT::SmartPointer<ICertificate> certificate;
    bool trusted;
  };

  static bool sameName(const ICertificate& certificate, const std::string& issuer,
                       const std::string& serial) {
    return certificate.getSerial() == serial && certificate.getIssuer() == issuer;
  }

  static const Entry* findEntry(const std::vector<Entry>& entries, const std::string& issuer,
                                const std::string& serial) {
    for (const Entry& entry : entries) {
      if (sameName(*entry.certificate, issuer, serial)) return &entry;
    }
    return nullptr;
  }

  static const Entry& find(const std::vector<Entry>& entries, const std::string& issuer,
                           const std::string& serial) {
    const Entry* entry = findEntry(entries, issuer, serial);
    if (entry == nullptr) throw ObjectNotFoundException("No stored certificate with this issuer and serial");
    return *entry;
  }

  // DER certificates back to back; at least one.
  static CertificateList splitCertificates(const std::string& data) {
    CertificateList result;
    std::size_t offset = 0;
    while (offset < data.size()) {
      std::size_t size = derSize(data, offset);
      try {
        result.push_back(parseCertificate(data.substr(offset, size)));
      } catch (const DaxoException& e) {
        throw InvalidArgumentException("PKI data holds no certificate at byte " + std::to_string(offset) +
                                       ": " + e.getMessage());
      }
      offset += size;
    }
    if (result.empty()) throw InvalidArgumentException("PKI data holds no certificate");
    return result;
  }

  // The size of the DER element (a SEQUENCE with a definite length) at `offset`.
  static std::size_t derSize(const std::string& data, std::size_t offset) {
    auto byte = [&data](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    const std::size_t available = data.size() - offset;
    if (available < 2 || byte(offset) != 0x30) throw InvalidArgumentException("PKI data is not DER");
    std::size_t length = byte(offset + 1);
    std::size_t header = 2;
    if (length & 0x80) {
      const std::size_t count = length & 0x7f;
      if (count == 0 || count > 4 || available < 2 + count)
        throw InvalidArgumentException("PKI data is not DER");
      length = static_cast<std::size_t>(ByteOrder::readBigEndian(data, offset + 2, static_cast<int>(count)));
      header += count;
    }
    if (length > available - header) throw InvalidArgumentException("PKI data is cut short");
    return header + length;
  }

  // The stored certificates in key order, loaded again only when the records changed other than
  // through this service's own commits.
  const std::vector<Entry>& entries() {
    std::optional<uint64_t> version = _records->version();
    if (!_loaded || !version || version != _version) {
      _entries = load();
      _loaded = true;
      _version = version;
    }
    return _entries;
  }

  // The stored certificates in key order, read a record at a time. Certificates parsed before are
  // taken from the cache (by the digest of their DER), so that repeated listings of a large store
  // do not parse every certificate again.
  std::vector<Entry> load() {
    std::unordered_map<std::string, RT::SmartPointer<ICertificate>> cache;
    std::vector<Entry> entries;
    _records->forEach([&](const std::string& key, const std::string& record) {
      checkRecord(key, record);
      std::string digest = digestOf(record);
      RT::SmartPointer<ICertificate> certificate = cached(digest, record);
      if (!certificate) {
        try {
          certificate =
              parseCertificate(reinterpret_cast<const unsigned char*>(record.data()) + kRecordHeaderSize,
                               record.size() - kRecordHeaderSize);
        } catch (const DaxoException& e) {
          throw SystemException("Damaged certificate record " + key + ": " + e.getMessage());
        }
      }
      cache.emplace(std::move(digest), certificate);
      entries.push_back(Entry{key, certificate, isTrusted(record)});
    });
    _cache.swap(cache);
    return entries;
  }

  // The certificate parsed before of a record's DER, by its digest; none when there is none.
  RT::SmartPointer<ICertificate> cached(const std::string& digest, const std::string& record) const {
    auto found = _cache.find(digest);
    if (found == _cache.end() ||
        found->second->getEncoded().compare(0, std::string::npos, record, kRecordHeaderSize) != 0)
      return RT::SmartPointer<ICertificate>();
    return found->second;
  }

  void commit(const std::map<std::string, std::optional<std::string>>& changes) {
    const bool current = _loaded && _version && _version == _records->version();
    try {
      _records->commit(changes);
    } catch (const SystemException&) {
      _loaded = false;
      throw;
    } catch (const DaxoException& e) {
      _loaded = false;
      throw SystemException(e.getMessage());
    }
    if (!current) {
      _loaded = false;
      return;
    }
    // What was loaded plus these changes is what the records now hold.
    for (const auto& [key, record] : changes) {
      auto at = std::lower_bound(_entries.begin(), _entries.end(), key,
                                 [](const Entry& entry, const std::string& k) { return entry.key < k; });
      const bool present = at != _entries.end() && at->key == key;
      if (!record) {
        if (present) _entries.erase(at);
        continue;
      }
      const std::string digest = digestOf(*record);
      RT::SmartPointer<ICertificate> certificate = cached(digest, *record);
      if (!certificate) {
        certificate = parseCertificate(record->substr(kRecordHeaderSize));
        _cache.emplace(digest, certificate);
      }
      const bool trusted = ((*record)[1] & kTrustedFlag) != 0;
      if (present) {
        at->certificate = certificate;
        at->trusted = trusted;
      } else {
        _entries.insert(at, Entry{key, certificate, trusted});
      }
    }
    _version = _records->version();
  }

  std::shared_ptr<ICertificateRecords> _records;
  std::unordered_map<std::string, RT::SmartPointer<ICertificate>> _cache;
  std::vector<Entry> _entries;
  bool _loaded = false;
  std::optional<uint64_t> _version;
  std::string _name = kCertServiceName;
};

// The records in their table of the encrypted store, which commits each change set atomically.
class StoreCertificateRecords : public ICertificateRecords {
 public:
  explicit StoreCertificateRecords(std::shared_ptr<Vexa::Store> store) : _store(std::move(store)) {}

  std::map<std::string, std::string> load() const override { return _store->entries(kCertificateTable); }
  void forEach(const Visit& visit) const override { _store->forEach(kCertificateTable, visit); }

  // With the records, their entries of the trust index change (once the index is there).
  void commit(const std::map<std::string, std::optional<std::string>>& changes) override {
    _store->update([&] {
      const bool indexed = _store->contains(kTrustIndexTable, kTrustIndexComplete);
      Vexa::Changes steps;
      for (const auto& [key, value] : changes) {
        if (indexed) {
          const std::optional<std::string> old = _store->get(kCertificateTable, key);
          if (old && old->size() >= kRecordHeaderSize) steps.erase(kTrustIndexTable, digestOf(*old));
        }
        if (value) {
          steps.put(kCertificateTable, key, *value);
        } else {
          steps.erase(kCertificateTable, key);
        }
      }
      for (const auto& [key, value] : changes) {
        if (indexed && value && value->size() >= kRecordHeaderSize)
          steps.put(kTrustIndexTable, digestOf(*value), key);
      }
      _store->commit(steps);
    });
  }

  void runAtomically(const std::function<void()>& activity) override { _store->update(activity); }

  std::optional<uint64_t> version() const override { return _store->version(); }

  bool hasTrustIndex() const override { return _store->contains(kTrustIndexTable, kTrustIndexComplete); }

  bool trusted(const std::string& der) const override {
    const std::optional<std::string> key = _store->get(kTrustIndexTable, Vexa::sha256(der));
    if (!key) return false;
    const std::optional<std::string> record = _store->get(kCertificateTable, *key);
    // The index is kept with the table in every commit; a record it names is there.
    if (!record) throw SystemException("The trust index names a missing certificate record " + *key);
    checkRecord(*key, *record);
    return isTrusted(*record) && record->compare(kRecordHeaderSize, std::string::npos, der) == 0;
  }

 private:
  std::shared_ptr<Vexa::Store> _store;
};

}  // namespace

// The certificate service keeps the index entry by entry (StoreCertificateRecords::commit); the
// hook makes it whole where it is missing (a store from before it) and drops it with the last
// certificate (a store without certificates needs none: its trust check reads nothing).
void keepTrustIndex(Vexa::Store& store) {
  store.setBeforeCommit([&store] {
    const bool certificates = store.hasEntries(kCertificateTable);
    if (certificates == store.contains(kTrustIndexTable, kTrustIndexComplete)) return;
    Vexa::Changes changes;
    changes.clear(kTrustIndexTable);
    if (certificates) {
      store.forEach(kCertificateTable, [&changes](const std::string& key, const std::string& record) {
        if (record.size() >= kRecordHeaderSize) changes.put(kTrustIndexTable, digestOf(record), key);
      });
      changes.put(kTrustIndexTable, kTrustIndexComplete, std::string());
    }
    store.commit(changes);
  });
}

RT::SmartPointer<SVC::IService> createCertificateService(const std::shared_ptr<Vexa::Store>& store) {
  if (!store) throw DaxoException("No store for the certificate service");
  keepTrustIndex(*store);
  return createCertService(std::make_shared<StoreCertificateRecords>(store));
}

RT::SmartPointer<ICertService> createCertService(std::shared_ptr<ICertificateRecords> records) {
  return RT::SmartPointer<ICertService>(new CertService(std::move(records)));
}

}  // namespace CERT
}  // namespace Daxo
