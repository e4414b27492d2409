/*
 * Tests CLICertificateStore against an in-memory MemoryCertificateRecords table reached through
 * the cert service, and in the last test against the real secure storage. Security level and the
 * callback's integer decision pick the result of validateCertificate. Low accepts without asking,
 * and High accepts only stored certificates. Medium asks the callback: 0 rejects, 1 accepts once,
 * 2 accepts and stores, and any other value gives 0x1000002. Other tests cover delete by issuer
 * and serial, PKCS #7 imports that report each certificate on stdout, and failed imports that must
 * leave the table unchanged. The fixture's stores all share one records table, so a certificate
 * stored by one store is seen by the next.
 */
#include "CLICertificateStore.h"

#include <gtest/gtest.h>
#include <time.h>

#include <fstream>
#include <vector>

#include "CLIException.h"
#include "CLISecurityFile.h"
#include "CLIVexaServiceManager.h"
#include "CodeOf.h"
#include "MemoryCertificateRecords.h"
#include "ScopedEnvironment.h"
#include "SecureStorageEnvironment.h"
#include "TestCertificates.h"
#include "TestSupport.h"

using RIDAVIZ::Client::CertificateValidationCallback;
using RIDAVIZ::Client::CLICertificate;
using RIDAVIZ::Client::CLICertificateStore;
using RIDAVIZ::Client::SecurityLevel;
using RIDAVIZ::Testing::makeIssuedCertificateDer;
using RIDAVIZ::Testing::makePkcs7;
using RIDAVIZ::Testing::MemoryCertificateRecords;
using RIDAVIZ::Testing::TempDirectory;
using RidavizTest::DescriptorCapture;

using RIDAVIZ::Testing::codeOf;

namespace {

const int64_t k2021 = 1609459200;  // 2021-01-01 00:00:00 UTC
const int64_t k2100 = 4102444800;  // 2100-01-01 00:00:00 UTC

// notAfter defaults to k2100, so only a certificate given k2021 explicitly is expired during these
// tests.
std::string certificate(const std::string& name, const std::string& serial, int64_t notAfter = k2100) {
  return makeIssuedCertificateDer(name, serial, notAfter);
}

// bytes and length adapt a DER string to validateCertificate's pointer and int-length parameters.
const unsigned char* bytes(const std::string& der) {
  return reinterpret_cast<const unsigned char*>(der.data());
}
int length(const std::string& der) { return static_cast<int>(der.size()); }

// The calls a store made to its callback.
struct Call {
  // The expired flag as the store passed it to the callback.
  bool expired;
  std::string subject;
  std::string id;
};

// Each test gets a fresh records table, and every store built on _service reads and writes that
// same table.
class CLICertificateStoreTest : public ::testing::Test {
 protected:
  // _records is kept so tests can compare its table or set failNext to make the next write fail.
  CLICertificateStoreTest()
      : _records(std::make_shared<MemoryCertificateRecords>()),
        _service(Daxo::CERT::createCertService(_records)) {}

  // A store whose callback records each call and answers `decision`.
  std::unique_ptr<CLICertificateStore> store(SecurityLevel level, int decision) {
    // The callback captures `decision` by value, so each store answers the same way on every call.
    return std::make_unique<CLICertificateStore>(
        _service, level, [this, decision](bool expired, const CLICertificate& certificate) {
          _calls.push_back(Call{expired, certificate.getSubject(), certificate.getId()});
          return decision;
        });
  }

  std::vector<std::string> storedSubjects() {
    std::vector<std::string> subjects;
    for (const CLICertificate& c :
         CLICertificateStore(_service, SecurityLevel::High, nullptr).listCertificates()) {
      subjects.push_back(c.getSubject());
    }
    return subjects;
  }

  // Imports `der` as the certificate command does, into a trusted entry.
  void trust(const std::string& der) {
    TempDirectory temp;
    // The temporary ofstream is closed at the end of the statement, so the file is complete before
    // the import reads it.
    std::ofstream(temp.path("c.der"), std::ios::binary) << der;
    // A High store with no callback imports, so nothing is asked.
    CLICertificateStore(_service, SecurityLevel::High, nullptr).importCertificate(temp.path("c.der"));
  }

  std::shared_ptr<MemoryCertificateRecords> _records;
  Daxo::RT::SmartPointer<Daxo::CERT::ICertService> _service;
  // Callbacks append to _calls, and tests clear it before each check.
  std::vector<Call> _calls;
};

}  // namespace

TEST_F(CLICertificateStoreTest, ValidationByLevelAndDecision) {
  const std::string trusted = certificate("trusted", "01");
  const std::string unknown = certificate("unknown", "02");
  const std::string expired = certificate("expired", "03", k2021);
  trust(trusted);
  const struct {
    const char* label;
    SecurityLevel level;
    const std::string* der;
    int decision;
    int result;
    bool asked;
    bool expiredFlag;
  } cases[] = {
      {"low accepts anything", SecurityLevel::Low, &unknown, 0, 0, false, false},
      {"low accepts expired", SecurityLevel::Low, &expired, 0, 0, false, false},
      {"trusted, medium", SecurityLevel::Medium, &trusted, 0, 0, false, false},
      {"trusted, high", SecurityLevel::High, &trusted, 0, 0, false, false},
      {"high rejects", SecurityLevel::High, &unknown, 1, 0x1000100, false, false},
      {"medium, reject", SecurityLevel::Medium, &unknown, 0, 0x1000100, true, false},
      {"medium, accept once", SecurityLevel::Medium, &unknown, 1, 0, true, false},
      {"medium, unknown decision", SecurityLevel::Medium, &unknown, 3, 0x1000002, true, false},
      {"medium, negative decision", SecurityLevel::Medium, &unknown, -1, 0x1000002, true, false},
      {"expired, accept once", SecurityLevel::Medium, &expired, 1, 0, true, true},
      {"expired, store refused", SecurityLevel::Medium, &expired, 2, 0x1000204, true, true},
  };
  for (const auto& c : cases) {
    // _calls is cleared so the asked check sees only this case's call.
    _calls.clear();
    EXPECT_EQ(store(c.level, c.decision)->validateCertificate(bytes(*c.der), length(*c.der)), c.result)
        << c.label;
    // Low, trusted certificates and High with an unknown one never call the callback. Only Medium
    // with a certificate not yet stored asks, once.
    ASSERT_EQ(_calls.size(), c.asked ? 1u : 0u) << c.label;
    if (c.asked) {
      EXPECT_EQ(_calls[0].expired, c.expiredFlag) << c.label;
      EXPECT_EQ(_calls[0].subject, c.der == &expired ? "CN=expired" : "CN=unknown") << c.label;
    }
    // After each case only the trusted certificate remains stored. Rejections, accept-once,
    // invalid decisions and the refused store of an expired certificate all leave the table alone.
    EXPECT_EQ(storedSubjects(), std::vector<std::string>{"CN=trusted"}) << c.label;
  }
}

TEST_F(CLICertificateStoreTest, AcceptAndStoreTrustsFromThenOn) {
  const std::string server = certificate("server", "0A");
  // Decision 2 on Medium accepts and stores, so the certificate shows up in the list.
  EXPECT_EQ(store(SecurityLevel::Medium, 2)->validateCertificate(bytes(server), length(server)), 0);
  ASSERT_EQ(_calls.size(), 1u);
  EXPECT_EQ(storedSubjects(), std::vector<std::string>{"CN=server"});
  // The record handed to the callback is the one the list shows.
  EXPECT_EQ(_calls[0].id,
            CLICertificateStore(_service, SecurityLevel::High, nullptr).listCertificates().front().getId());
  _calls.clear();
  // Once stored, neither Medium nor High asks again. A callback answering 0 would reject if it
  // were called.
  for (SecurityLevel level : {SecurityLevel::Medium, SecurityLevel::High}) {
    EXPECT_EQ(store(level, 0)->validateCertificate(bytes(server), length(server)), 0);
  }
  EXPECT_TRUE(_calls.empty());
}

TEST_F(CLICertificateStoreTest, ValidationFailures) {
  const std::string server = certificate("server", "0A");
  const std::string garbage = "garbage";
  // No callback counts as a rejection.
  EXPECT_EQ(CLICertificateStore(_service, SecurityLevel::Medium, nullptr)
                .validateCertificate(bytes(server), length(server)),
            0x1000100);
  // Bytes that are no certificate, and none at all.
  EXPECT_EQ(store(SecurityLevel::Medium, 1)->validateCertificate(bytes(garbage), length(garbage)), 0x1000002);
  // A null pointer, a negative length and a length one byte short all give 0x1000002 before any
  // callback, as the empty _calls check confirms.
  EXPECT_EQ(store(SecurityLevel::Medium, 1)->validateCertificate(nullptr, 0), 0x1000002);
  EXPECT_EQ(store(SecurityLevel::Medium, 1)->validateCertificate(bytes(server), -1), 0x1000002);
  EXPECT_EQ(store(SecurityLevel::Medium, 1)->validateCertificate(bytes(server), length(server) - 1),
            0x1000002);
  EXPECT_TRUE(_calls.empty());
  // A callback's CLIException gives its code.
  CLICertificateStore throwing(_service, SecurityLevel::Medium, [](bool, const CLICertificate&) -> int {
    throw RIDAVIZ::Utils::CLIException("", 0x4);
  });
  // The code carried by the callback's exception becomes validateCertificate's result.
  EXPECT_EQ(throwing.validateCertificate(bytes(server), length(server)), 0x4);
  // A store that cannot be written.
  _records->failNext = true;
  // With the write made to fail, accept-and-store gives 0x1000203 and nothing is stored.
  EXPECT_EQ(store(SecurityLevel::Medium, 2)->validateCertificate(bytes(server), length(server)), 0x1000203);
  EXPECT_TRUE(storedSubjects().empty());
}

TEST_F(CLICertificateStoreTest, DeleteByIssuerAndSerial) {
  trust(certificate("a", "01"));
  trust(certificate("b", "02"));
  CLICertificateStore certificates(_service, SecurityLevel::High, nullptr);
  // The issuer here is "CN=Test CA", so only a matching issuer and serial pair deletes anything.
  // An unknown serial or another issuer gives 0x1000002, whatever the third argument is.
  EXPECT_EQ(codeOf([&] { certificates.deleteCertificate("CN=Test CA", "03", true); }), 0x1000002);
  EXPECT_EQ(codeOf([&] { certificates.deleteCertificate("CN=Other", "01", true); }), 0x1000002);
  EXPECT_EQ(codeOf([&] { certificates.deleteCertificate("CN=Test CA", "03", false); }), 0x1000002);
  certificates.deleteCertificate("CN=Test CA", "01", true);
  EXPECT_EQ(storedSubjects(), std::vector<std::string>{"CN=b"});
  trust(certificate("c", "03"));
  certificates.deleteAllCertificates();
  EXPECT_TRUE(storedSubjects().empty());
  // Deleting all on an already empty store must not throw.
  certificates.deleteAllCertificates();
}

TEST_F(CLICertificateStoreTest, Pkcs7ImportReportsEachCertificate) {
  TempDirectory temp;
  const std::vector<std::string> ders = {certificate("first", "01"), certificate("old", "02", k2021),
                                         certificate("third", "03")};
  std::ofstream(temp.path("bundle.p7b"), std::ios::binary) << makePkcs7(ders, true);
  CLICertificateStore certificates(_service, SecurityLevel::High, nullptr);
  // Descriptor 1 is captured so that the import's printed report can be compared.
  DescriptorCapture out(1);
  certificates.importCertificate(temp.path("bundle.p7b"));
  const std::string printed = out.finish();

  auto listed = certificates.listCertificates();
  // Only two certificates are stored: the expired #1 fails with 0x1000204, and the import still
  // goes on to #2 without throwing.
  ASSERT_EQ(listed.size(), 2u);
  std::ostringstream expected;
  expected << "Imported certificate #0 from PKCS #7 message:\n";
  // The expected report is built from the listed records in order, so the first and last entries
  // must be the first and third certificates.
  listed.front().print(expected);
  expected << "\nFailed to import certificate #1 from PKCS #7 message. Code: 0x1000204\n";
  expected << "Imported certificate #2 from PKCS #7 message:\n";
  listed.back().print(expected);
  expected << "\n";
  EXPECT_EQ(printed, expected.str());
  EXPECT_EQ(storedSubjects(), (std::vector<std::string>{"CN=first", "CN=third"}));
  // Both are trusted.
  for (const std::string* der : {&ders[0], &ders[2]}) {
    EXPECT_EQ(store(SecurityLevel::High, 0)->validateCertificate(bytes(*der), length(*der)), 0);
  }
}

TEST_F(CLICertificateStoreTest, ImportFailuresLeaveTheStoreAsItWas) {
  TempDirectory temp;
  trust(certificate("kept", "01"));
  // The table is copied after trusting "kept", so every failing case must leave it equal to this
  // copy.
  const auto before = _records->table;
  const std::string expired = certificate("old", "02", k2021);
  const struct {
    const char* label;
    std::string bytes;
    int32_t code;
  } cases[] = {
      {"expired DER", expired, 0x1000204},
      {"expired PEM", RIDAVIZ::Testing::derToPem(expired), 0x1000204},
      {"garbage", "garbage", 0x1000201},
      {"empty", "", 0x1000201},
      {"cut DER", expired.substr(0, 100), 0x1000201},
  };
  for (const auto& c : cases) {
    // trunc rewrites the file for each case, so no bytes remain from the case before.
    std::ofstream(temp.path("file"), std::ios::binary | std::ios::trunc) << c.bytes;
    DescriptorCapture out(1);
    EXPECT_EQ(
        codeOf([&] {
          CLICertificateStore(_service, SecurityLevel::High, nullptr).importCertificate(temp.path("file"));
        }),
        c.code)
        << c.label;
    // A failed single-certificate import prints nothing.
    EXPECT_EQ(out.finish(), "") << c.label;
    EXPECT_EQ(_records->table, before) << c.label;
  }
}

TEST(CLICertificateStoreOnTheSecureStorage, CertificatesShareTheEncryptedStoreWithTheLockbox) {
  using RIDAVIZ::Client::CLIVexaServiceManager;
  // Default-constructed stores here go through the CLIVexaServiceManager singleton on a real
  // encrypted store instead of the memory table.
  RIDAVIZ::Testing::SecureStorageEnvironment env;
  TempDirectory temp;
  const std::string der = certificate("stored.example", "5A5A");
  std::ofstream(temp.path("c.der"), std::ios::binary) << der;

  // One run imports a certificate and saves a lockbox value, and ends as the program does.
  CLICertificateStore().importCertificate(temp.path("c.der"));
  RIDAVIZ::Client::SecurityFile(CLIVexaServiceManager::getInstance()->getLockBoxService())
      .setLockboxProp("key", "value");
  // backup and then cleanup end the run as the program does, so both store files must exist and be
  // non-empty.
  CLIVexaServiceManager::backup();
  CLIVexaServiceManager::cleanup();

  // Nothing of the certificate is readable in the store files.
  for (const char* name : {"daxo.vbx", "daxo.vbx.bak"}) {
    std::ifstream in(env.storeFile(name), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(content.empty()) << name;
    // The subject text must not appear anywhere in the raw store files.
    EXPECT_EQ(content.find("stored.example"), std::string::npos) << name;
  }

  // The next run trusts it, and the lockbox value is still there.
  {
    // After cleanup a new store reads the certificate back from the files and trusts it at High.
    CLICertificateStore store(SecurityLevel::High, nullptr);
    EXPECT_EQ(store.validateCertificate(bytes(der), length(der)), 0);
    auto listed = store.listCertificates();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().getSubject(), "CN=stored.example");
    EXPECT_EQ(listed.front().getSerial(), "5A5A");
    // Deleting inside the scope lets the final check show that the deletion outlives another
    // cleanup.
    store.deleteAllCertificates();
  }
  // The lockbox value written in the first run must survive the certificate import, its listing
  // and its deletion.
  EXPECT_EQ(RIDAVIZ::Client::SecurityFile(CLIVexaServiceManager::getInstance()->getLockBoxService())
                .getLockboxProp("key", "<none>"),
            "value");
  CLIVexaServiceManager::cleanup();
  EXPECT_TRUE(CLICertificateStore().listCertificates().empty());
}
