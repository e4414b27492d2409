/*
 * Tests the certificate service facade in two settings: over in-memory certificate records that
 * count commits and can be made to fail, and over a real encrypted store with its trust index. The
 * first fixture drives import, listing, removal, trust marking and validation through the service,
 * then checks the records table and the commit count directly. The second fixture opens a store
 * directory, imports and marks certificates, and inspects the trust index table. It also damages
 * the store file one record at a time to see which records a trust check reads. Helpers turn DER
 * strings into parsed certificates and validate them against the service's current trust material
 * at a given time.
 */
#include "DaxoCertService.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Crypto.h"
#include "DaxoExceptions.h"
#include "Format.h"
#include "MemoryCertificateRecords.h"
#include "ScopedEnvironment.h"
#include "Store.h"
#include "TestCertificates.h"
#include "TestFiles.h"

using Daxo::Attributes;
using Daxo::CERT::ICertificate;
using Daxo::CERT::ICertService;
using Daxo::EXCEPTIONS::DaxoException;
using Daxo::EXCEPTIONS::InvalidArgumentException;
using Daxo::EXCEPTIONS::ObjectNotFoundException;
using Daxo::EXCEPTIONS::SystemException;
using Daxo::RT::SmartPointer;
using RIDAVIZ::Testing::makeIssuedCertificateDer;

namespace {

const int64_t k2020 = 1577836800;  // 2020-01-01 00:00:00 UTC
const int64_t k2025 = 1735689600;  // 2025-01-01 00:00:00 UTC
const int64_t k2030 = 1893456000;  // 2030-01-01 00:00:00 UTC

using MemoryRecords = RIDAVIZ::Testing::MemoryCertificateRecords;

// Every certificate made here names CN=Test CA as issuer, which the removals and trust marks by
// issuer and serial rely on. Two calls with the same name and serial give different bytes, which
// the impostor and replacement cases depend on.
std::string certificate(const std::string& name, const std::string& serial, int64_t notAfter = k2030) {
  return makeIssuedCertificateDer(name, serial, notAfter);
}

// Each test gets fresh in-memory records and a service built on them. The fixture keeps the
// records pointer so tests can read the table and commit count behind the service's back.
class DaxoCertServiceTest : public ::testing::Test {
 protected:
  DaxoCertServiceTest()
      : _records(std::make_shared<MemoryRecords>()), _service(Daxo::CERT::createCertService(_records)) {}

  // Collects subjects in the order listCertificates returns them. The filter is passed straight
  // through, so a filter the service refuses throws out of this helper.
  std::vector<std::string> subjects(const Attributes& filter = Attributes::Empty()) {
    std::vector<std::string> result;
    for (const auto& certificate : _service->listCertificates(filter))
      result.push_back(certificate->getSubject());
    return result;
  }

  // Wraps the bytes as a one-element list, so the first parsed certificate is the one asked for;
  // malformed bytes throw from the service before at(0) is reached.
  SmartPointer<ICertificate> parse(const std::string& der) {
    return _service
        ->parseCertificates(
            {Daxo::createByteArray(reinterpret_cast<const unsigned char*>(der.data()), der.size())})
        .at(0);
  }

  // Trust material is fetched anew on every call, so the result reflects trust and removals as
  // they stand now, unlike material held across changes.
  int validate(const std::string& der, int64_t time) {
    return _service->validateCertificates({parse(der)}, _service->getTrustMaterial(Daxo::CERT::kAllPurposes),
                                          time);
  }

  // Marks each imported certificate trusted by its issuer and serial, the pair that markTrusted
  // and removeCertificate look records up by.
  void importTrusted(const std::string& der) {
    for (const auto& imported :
         _service->importPkiData(der, Daxo::CERT::kImportReplace, Attributes::Empty())) {
      _service->markTrusted(imported->getIssuer(), imported->getSerial(), true);
    }
  }

  std::shared_ptr<MemoryRecords> _records;
  SmartPointer<ICertService> _service;
};

}  // namespace

TEST_F(DaxoCertServiceTest, ImportListsInImportOrder) {
  EXPECT_EQ(_service->getServiceName(), "CertificateManagement");
  EXPECT_TRUE(subjects().empty());
  const std::string b = certificate("b", "02");
  const std::string a = certificate("a", "01");
  auto imported = _service->importPkiData(b, Daxo::CERT::kImportReplace, Attributes::Empty());
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(imported[0]->getSubject(), "CN=b");
  EXPECT_EQ(imported[0]->getEncoded(), b);
  _service->importPkiData(a, Daxo::CERT::kImportReplace, Attributes::Empty());
  EXPECT_EQ(subjects(), (std::vector<std::string>{"CN=b", "CN=a"}));
  // One commit per importPkiData call so far, one for b and one for a.
  EXPECT_EQ(_records->commits, 2);

  // Two certificates back to back: one commit.
  _service->importPkiData(certificate("c", "03") + certificate("d", "04"), Daxo::CERT::kImportReplace,
                          Attributes::Empty());
  EXPECT_EQ(subjects(), (std::vector<std::string>{"CN=b", "CN=a", "CN=c", "CN=d"}));
  EXPECT_EQ(_records->commits, 3);

  // Removing the last one does not reuse its place for the next.
  _service->removeCertificate("CN=Test CA", "04");
  _service->importPkiData(certificate("e", "05"), Daxo::CERT::kImportReplace, Attributes::Empty());
  _service->removeCertificate("CN=Test CA", "01");
  EXPECT_EQ(subjects(), (std::vector<std::string>{"CN=b", "CN=c", "CN=e"}));
  // A filter value must match exactly, and when several attributes are given, all must match.
  EXPECT_EQ(subjects(Attributes().set("serial", "03")), std::vector<std::string>{"CN=c"});
  EXPECT_EQ(subjects(Attributes().set("issuer", "CN=Test CA").set("subject", "CN=e")),
            std::vector<std::string>{"CN=e"});
  EXPECT_TRUE(subjects(Attributes().set("issuer", "CN=Other")).empty());
  // An attribute name the service does not know is refused rather than ignored.
  EXPECT_THROW(subjects(Attributes().set("colour", "red")), InvalidArgumentException);
}

TEST_F(DaxoCertServiceTest, TrustNeedsTheMarkAndTheSameBytesWithinTheValidity) {
  const std::string server = certificate("server", "10");
  // The same issuer and serial with other bytes (another key) is another certificate.
  const std::string impostor = certificate("server", "10");
  ASSERT_NE(server, impostor);

  // Nothing is stored yet, so there is nothing to trust.
  EXPECT_EQ(validate(server, k2025), Daxo::CERT::kUntrusted);
  _service->importPkiData(server, Daxo::CERT::kImportReplace, Attributes::Empty());
  EXPECT_EQ(validate(server, k2025), Daxo::CERT::kUntrusted);  // stored, not yet trusted
  _service->markTrusted("CN=Test CA", "10", true);
  // The certificate's validity runs from k2020 to k2030, and both ends count as valid.
  const struct {
    const std::string* der;
    int64_t time;
    int status;
  } cases[] = {
      {&server, k2025, Daxo::CERT::kValid},           {&server, k2020, Daxo::CERT::kValid},
      {&server, k2030, Daxo::CERT::kValid},           {&server, k2030 + 1, Daxo::CERT::kExpired},
      {&server, k2020 - 1, Daxo::CERT::kNotYetValid}, {&impostor, k2025, Daxo::CERT::kUntrusted},
      {&impostor, k2030 + 1, Daxo::CERT::kExpired},
  };
  // The impostor at k2030 + 1 gives kExpired, not kUntrusted, so a time outside the validity
  // window is reported before the trust lookup.
  for (const auto& c : cases) EXPECT_EQ(validate(*c.der, c.time), c.status) << c.time;

  _service->markTrusted("CN=Test CA", "10", false);
  EXPECT_EQ(validate(server, k2025), Daxo::CERT::kUntrusted);
  // Marking a serial that is not stored throws rather than creating a trust entry.
  EXPECT_THROW(_service->markTrusted("CN=Test CA", "11", true), ObjectNotFoundException);
}

TEST_F(DaxoCertServiceTest, TrustMaterialIsASnapshot) {
  const std::string server = certificate("server", "10");
  importTrusted(server);
  // Trust material is taken while the certificate is still stored and trusted.
  auto trust = _service->getTrustMaterial(Daxo::CERT::kAllPurposes);
  _service->removeCertificate("CN=Test CA", "10");
  // The material taken earlier still trusts the certificate after its removal, so it holds its own
  // copy of the trusted bytes.
  EXPECT_EQ(_service->validateCertificates({parse(server)}, trust, k2025), Daxo::CERT::kValid);
  EXPECT_TRUE(trust->containsEncoded(server));
  EXPECT_FALSE(trust->containsEncoded(certificate("server", "11")));
  // Matching compares whole byte strings; dropping one leading byte is enough to miss.
  EXPECT_FALSE(trust->containsEncoded(server.substr(1)));
  // Fresh material reflects the removal.
  EXPECT_EQ(validate(server, k2025), Daxo::CERT::kUntrusted);
  EXPECT_FALSE(_service->getTrustMaterial(Daxo::CERT::kAllPurposes)->containsEncoded(server));
  // An empty certificate list is refused, as is a purpose value of 0.
  EXPECT_THROW(_service->validateCertificates({}, trust, k2025), InvalidArgumentException);
  EXPECT_THROW(_service->getTrustMaterial(0), InvalidArgumentException);
}

TEST_F(DaxoCertServiceTest, ImportOfAStoredName) {
  const std::string first = certificate("server", "10");
  const std::string again = certificate("server", "10");  // same name, new bytes
  importTrusted(first);
  _service->importPkiData(certificate("later", "11"), Daxo::CERT::kImportReplace, Attributes::Empty());

  // Without kImportReplace, a certificate whose issuer and serial are already stored under other
  // bytes is refused.
  EXPECT_THROW(_service->importPkiData(again, 0, Attributes::Empty()), InvalidArgumentException);
  // The same bytes again keep their trust.
  _service->importPkiData(first, Daxo::CERT::kImportReplace, Attributes::Empty());
  // Re-importing identical bytes leaves the stored record, and its trust mark, as it was.
  EXPECT_EQ(validate(first, k2025), Daxo::CERT::kValid);
  // Other bytes replace the stored certificate in its place, untrusted.
  _service->importPkiData(again, Daxo::CERT::kImportReplace, Attributes::Empty());
  auto listed = _service->listCertificates(Attributes::Empty());
  ASSERT_EQ(listed.size(), 2u);
  // The replacement takes the first position, ahead of "later", so replacing does not move a
  // record to the end.
  EXPECT_EQ(listed[0]->getEncoded(), again);
  EXPECT_EQ(validate(again, k2025), Daxo::CERT::kUntrusted);
  // The trust mark belonged to the old record, so neither the new bytes nor the old ones validate
  // any more.
  EXPECT_EQ(validate(first, k2025), Daxo::CERT::kUntrusted);
}

// The import filter picks which parsed certificates are stored; here a is parsed but discarded.
TEST_F(DaxoCertServiceTest, ImportFilterSelects) {
  auto imported = _service->importPkiData(certificate("a", "01") + certificate("b", "02"),
                                          Daxo::CERT::kImportReplace, Attributes().set("subject", "CN=b"));
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(subjects(), std::vector<std::string>{"CN=b"});
}

TEST_F(DaxoCertServiceTest, RefusedBytesChangeNothing) {
  const std::string good = certificate("a", "01");
  // Empty input, non-DER text, trailing junk, a cut certificate, a certificate plus a partial one,
  // a length larger than the data, and an indefinite length are all refused.
  const std::string cases[] = {
      "",
      "garbage",
      good + "x",  // a certificate and then bytes that are none
      good.substr(0, good.size() - 1),
      good + good.substr(0, 10),
      std::string("\x30\x84\xff\xff\xff\xff", 6),  // a length beyond the data
      std::string("\x30\x80", 2),                  // indefinite length
  };
  for (const std::string& bytes : cases) {
    EXPECT_THROW(_service->importPkiData(bytes, Daxo::CERT::kImportReplace, Attributes::Empty()),
                 InvalidArgumentException)
        << bytes.size();
    EXPECT_THROW(_service->parseCertificates({Daxo::ByteArray(bytes.begin(), bytes.end())}),
                 InvalidArgumentException);
  }
  // No case wrote a record or committed, so all bytes are checked before anything is stored.
  EXPECT_TRUE(_records->table.empty());
  EXPECT_EQ(_records->commits, 0);
}

// Each of the three writing calls is made to fail at commit; afterwards the table must equal its
// earlier copy.
TEST_F(DaxoCertServiceTest, FailedCommitChangesNothing) {
  importTrusted(certificate("a", "01"));
  const auto before = _records->table;
  _records->failNext = true;
  EXPECT_THROW(
      _service->importPkiData(certificate("b", "02"), Daxo::CERT::kImportReplace, Attributes::Empty()),
      SystemException);
  _records->failNext = true;
  EXPECT_THROW(_service->removeCertificate("CN=Test CA", "01"), SystemException);
  _records->failNext = true;
  EXPECT_THROW(_service->markTrusted("CN=Test CA", "01", false), SystemException);
  // A failed import, removal or trust change leaves no partial write in the table.
  EXPECT_EQ(_records->table, before);
  EXPECT_EQ(subjects(), std::vector<std::string>{"CN=a"});
}

TEST_F(DaxoCertServiceTest, RemoveNeedsIssuerAndSerial) {
  importTrusted(certificate("a", "01"));
  EXPECT_THROW(_service->removeCertificate("CN=Other CA", "01"), ObjectNotFoundException);
  // Serials are compared as stored text, so "1" does not find "01".
  EXPECT_THROW(_service->removeCertificate("CN=Test CA", "1"), ObjectNotFoundException);
  _service->removeCertificate("CN=Test CA", "01");
  // A second removal of the same certificate throws, as nothing is left to find.
  EXPECT_THROW(_service->removeCertificate("CN=Test CA", "01"), ObjectNotFoundException);
  EXPECT_TRUE(_records->table.empty());
}

// Each case replaces the whole table with a single damaged record. Cases with framing set break
// the key or the record header, or leave the record empty. The other cases keep a valid header but
// carry DER that does not parse.
TEST_F(DaxoCertServiceTest, DamagedRecordsAreReported) {
  const std::string der = certificate("a", "01");
  // Trust is a match of stored DER bytes, which are not parsed for it: a record whose framing is
  // damaged is reported there too, one whose certificate does not parse is never matched.
  const struct {
    const char* label;
    std::string key;
    std::string record;
    bool framing;
  } cases[] = {
      {"empty record", "0000000000000001", "", true},
      {"unknown format", "0000000000000001", std::string("\x02\x01", 2) + der, true},
      {"no certificate", "0000000000000001", std::string("\x01\x01", 2) + "garbage", false},
      {"cut certificate", "0000000000000001", std::string("\x01\x01", 2) + der.substr(1), false},
      {"key of letters", "000000000000000a", std::string("\x01\x01", 2) + der, true},
      {"short key", "1", std::string("\x01\x01", 2) + der, true},
  };
  for (const auto& c : cases) {
    _records->table = {{c.key, c.record}};
    // Listing parses every record, so every case, framing or not, is reported as SystemException.
    EXPECT_THROW(_service->listCertificates(Attributes::Empty()), SystemException) << c.label;
    if (c.framing) {
      EXPECT_THROW(_service->getTrustMaterial(Daxo::CERT::kAllPurposes), SystemException) << c.label;
    } else {
      // Building trust material reads records without parsing their DER, so an unparseable
      // certificate is never matched rather than reported.
      EXPECT_FALSE(_service->getTrustMaterial(Daxo::CERT::kAllPurposes)->contains(*parse(der))) << c.label;
    }
    // Import also reads the stored records first, so damage stops it before any write.
    EXPECT_THROW(
        _service->importPkiData(certificate("b", "02"), Daxo::CERT::kImportReplace, Attributes::Empty()),
        SystemException)
        << c.label;
  }
}

namespace {

// The certificate service on a real store, and its trust index.
class DaxoCertServiceIndexTest : public ::testing::Test {
 protected:
  // Reopens the store from the directory and builds a new service on it, so state is read back
  // from disk; tests call this again after rewriting the file.
  void open() {
    _store = Vexa::Store::open(_dir.path(), kPassphrase);
    _service = Daxo::RT::checkCast<ICertService>(Daxo::CERT::createCertificateService(_store));
  }
  int validate(const std::string& der, int64_t time = k2025) {
    auto parsed = _service->parseCertificates(
        {Daxo::createByteArray(reinterpret_cast<const unsigned char*>(der.data()), der.size())});
    return _service->validateCertificates(parsed, _service->getTrustMaterial(Daxo::CERT::kAllPurposes), time);
  }
  void importTrusted(const std::string& der, bool trusted) {
    for (const auto& imported : _service->importPkiData(der, Daxo::CERT::kImportReplace, Attributes::Empty()))
      _service->markTrusted(imported->getIssuer(), imported->getSerial(), trusted);
  }

  // The same passphrase is used for creating and for every reopen.
  const std::string kPassphrase = "index test passphrase";
  RIDAVIZ::Testing::TempDirectory _dir;
  std::shared_ptr<Vexa::Store> _store;
  SmartPointer<ICertService> _service;
};

}  // namespace

TEST_F(DaxoCertServiceIndexTest, TheIndexFindsExactlyTheMatchingCertificate) {
  // The store must be created before open can read it.
  Vexa::Store::create(_dir.path(), kPassphrase);
  open();
  const std::string a = certificate("a", "01"), b = certificate("b", "02"), c = certificate("c", "03");
  importTrusted(b, true);
  importTrusted(a, false);
  importTrusted(c, true);
  // A write to an unrelated table also commits; the index below must still list just the three
  // certificates and the completion marker.
  _store->put("lockbox", "user", "admin");
  EXPECT_EQ(std::vector<std::string>({"CN=b", "CN=a", "CN=c"}), [&] {
    std::vector<std::string> subjects;
    for (const auto& listed : _service->listCertificates(Attributes::Empty()))
      subjects.push_back(listed->getSubject());
    return subjects;
  }());
  // The index maps each certificate's SHA-256 to its record's key.
  const Vexa::Table index = _store->entries(Daxo::CERT::kTrustIndexTable);
  // Index keys are SHA-256 digests of the DER bytes, and values are record keys in import order.
  // The completion marker entry has an empty value. Untrusted a is indexed too, so trust is
  // decided from its record, not from index membership.
  EXPECT_EQ(index, (Vexa::Table{{Vexa::sha256(b), "0000000000000001"},
                                {Vexa::sha256(a), "0000000000000002"},
                                {Vexa::sha256(c), "0000000000000003"},
                                {Daxo::CERT::kTrustIndexComplete, ""}}));
  EXPECT_EQ(validate(b), Daxo::CERT::kValid);
  EXPECT_EQ(validate(c), Daxo::CERT::kValid);
  EXPECT_EQ(validate(a), Daxo::CERT::kUntrusted);
  // Other bytes give another digest, so the index finds no record for them.
  EXPECT_EQ(validate(certificate("b", "02")), Daxo::CERT::kUntrusted);  // same name, other bytes

  // A trust check decrypts the index record of the certificate and the certificate's own record,
  // nothing else: damage in any other record goes unnoticed by it.
  const std::string content = RIDAVIZ::Testing::readFile(_dir.path("daxo.vbx"));
  const Vexa::ContentIndex parsed = Vexa::parseContentIndex(content);
  // The store file holds 3 certificate records, 4 index entries and 1 lockbox entry, 8 records in
  // all. Of these, exactly the 2 that validating c reads (c's index entry and c's certificate
  // record) may raise DamagedStoreException.
  int records = 0, noticed = 0;
  for (uint32_t bucket = 0; bucket < parsed.buckets.size(); ++bucket) {
    for (const Vexa::IndexEntry& entry : Vexa::parseBucket(content, parsed, bucket)) {
      ++records;
      std::string bad = content;
      // Flips the lowest bit of the last byte of this record only, then reopens the store so the
      // damaged file is what gets read.
      bad[entry.offset + entry.length - 1] = static_cast<char>(bad[entry.offset + entry.length - 1] ^ 1);
      RIDAVIZ::Testing::writeFile(_dir.path("daxo.vbx"), bad);
      open();
      try {
        // A flip in a record the check does not read must leave c valid rather than throwing.
        EXPECT_EQ(validate(c), Daxo::CERT::kValid);
      } catch (const Daxo::EXCEPTIONS::DamagedStoreException&) {
        ++noticed;
      }
    }
  }
  // Restores the undamaged file before the remaining checks reopen it.
  RIDAVIZ::Testing::writeFile(_dir.path("daxo.vbx"), content);
  EXPECT_EQ(records, 3 + 4 + 1);
  EXPECT_EQ(noticed, 2);

  // Removal and a change of trust keep the index.
  open();
  _service->removeCertificate("CN=Test CA", "03");
  _service->markTrusted("CN=Test CA", "01", true);
  // Removing c drops its index entry, leaving b, a and the marker; marking a trusted adds no
  // entry.
  EXPECT_EQ(_store->entries(Daxo::CERT::kTrustIndexTable).size(), 3u);
  EXPECT_EQ(validate(c), Daxo::CERT::kUntrusted);
  EXPECT_EQ(validate(a), Daxo::CERT::kValid);
  // Removes every listed certificate in one atomic run. The index table, marker included, is then
  // empty.
  _service->runAtomically([&] {
    for (const auto& listed : _service->listCertificates(Attributes::Empty()))
      _service->removeCertificate(listed->getIssuer(), listed->getSerial());
  });
  EXPECT_TRUE(_store->entries(Daxo::CERT::kTrustIndexTable).empty());
  EXPECT_EQ(validate(a), Daxo::CERT::kUntrusted);
}

TEST_F(DaxoCertServiceIndexTest, AStoreWithoutTheIndexIsScannedUntilItsNextCommit) {
  // Made before the index (passphrase "format-two passphrase"): two certificates valid from
  // 2026-12-13, the first trusted.
  for (const char* name : Vexa::kStoreFileNames) {
    // Copies a store written in the format that predates the trust index into the test directory.
    std::filesystem::copy_file(std::string(RIDAVIZ_TEST_DATA_DIR) + "/store-format-2/" + name,
                               _dir.path(name));
  }
  _store = Vexa::Store::open(_dir.path(), "format-two passphrase");
  _service = Daxo::RT::checkCast<ICertService>(Daxo::CERT::createCertificateService(_store));
  const Vexa::Table records = _store->entries(Daxo::CERT::kCertificateTable);
  // Stored records begin with two header bytes; dropping them leaves the certificate's DER.
  const std::string trusted = records.at("0000000000000001").substr(2);
  const std::string untrusted = records.at("0000000000000002").substr(2);
  EXPECT_TRUE(_store->entries(Daxo::CERT::kTrustIndexTable).empty());
  // With no index present, trust is still found by scanning the certificate records.
  EXPECT_EQ(validate(trusted, k2030), Daxo::CERT::kValid);
  EXPECT_EQ(validate(untrusted, k2030), Daxo::CERT::kUntrusted);
  // Any commit adds it, not only one of the certificates.
  _store->put("lockbox", "TOVI_SEC_FILE_DEFAULT_PORT", "8443");
  // Two certificate digests plus the completion marker.
  EXPECT_EQ(_store->entries(Daxo::CERT::kTrustIndexTable).size(), 3u);
  EXPECT_EQ(validate(trusted, k2030), Daxo::CERT::kValid);
  EXPECT_EQ(validate(untrusted, k2030), Daxo::CERT::kUntrusted);
  EXPECT_EQ(_service->listCertificates(Attributes::Empty()).size(), 2u);
}
