/*
 * Tests SecurityFile, which keeps a default target and per-host credentials as string values in a
 * lockbox. The fixture creates a store in a temporary directory with a fixed passphrase, points an
 * application at it, and takes its Lockbox service; `value` then reads keys directly, bypassing
 * SecurityFile. The tests cover key naming, defaults, value conversion, host-list upkeep and
 * removal. A separate suite wraps ThrowingLockbox, whose every call except `exists` throws a
 * chosen platform exception, to check which exceptions become which CLIException codes.
 */
#include "CLISecurityFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "CLIException.h"
#include "DaxoExceptions.h"
#include "ScopedEnvironment.h"
#include "VexaAdmin.h"

using namespace RIDAVIZ::Client;
using Daxo::RT::SmartPointer;
using RIDAVIZ::Testing::TempDirectory;

namespace {

// Holds the comma-joined key prefixes of every host with saved credentials.
const char kHostList[] = "TOVI_SEC_ALL_HOSTS_LIST";

// Gives the same passphrase that `vexa_initializeEX` used to create the store, so the application
// can open it.
class Passphrase : public Daxo::PassphraseProvider {
 public:
  std::string getPassphrase(const std::string&, unsigned int) override { return "test passphrase"; }
};

// A lockbox on a real store of its own.
class CLISecurityFileTest : public ::testing::Test {
 protected:
  // The store is created in `dir` before the application is pointed at that directory and given
  // its passphrase provider. Only then is the lockbox service retrieved and cast. A nonzero result
  // from initialization aborts the test.
  void SetUp() override {
    ASSERT_EQ(vexa_initializeEX(dir.path().c_str(), "test passphrase", 1, nullptr, nullptr), 0);
    auto application =
        Daxo::getApplication(Daxo::createApplicationId(Daxo::createProductId("T", "r", "1"), "i"));
    application->setStoreDirectory(dir.path());
    application->registerPassphraseProvider(&passphrase);
    lockbox = Daxo::RT::checkCast<Daxo::LKBX::ILockboxService>(
        application->getServiceLocator()->retrieveService("Lockbox", Daxo::Attributes::Empty()));
  }
  std::string value(const std::string& key) { return lockbox->exists(key) ? lockbox->get(key) : "<none>"; }
  // Returns the CLIException code, or 0 when the action does not throw; any other exception passes
  // through.
  int32_t failureCode(const std::function<void()>& action) {
    try {
      action();
    } catch (const RIDAVIZ::Utils::CLIException& e) {
      return e.getCode();
    }
    return 0;
  }

  TempDirectory dir;
  Passphrase passphrase;
  SmartPointer<Daxo::LKBX::ILockboxService> lockbox;
};

// A target's prefix is TOVI_SEC_ADDRESS_<host>_PORT_<port>, with the host's case kept and the port
// in decimal up to 4294967295. The one-argument forms only add a suffix to a given prefix.
TEST_F(CLISecurityFileTest, KeyNames) {
  EXPECT_EQ(SecurityFile::getDefaultAddressProp(), "TOVI_SEC_FILE_DEFAULT_ADDRESS");
  EXPECT_EQ(SecurityFile::getDefaultPortProp(), "TOVI_SEC_FILE_DEFAULT_PORT");
  EXPECT_EQ(SecurityFile::getDefaultSecuredProp(), "TOVI_SEC_FILE_DEFAULT_SECURED");
  EXPECT_EQ(SecurityFile::getSecAddressPrefix("10.0.0.5", 443), "TOVI_SEC_ADDRESS_10.0.0.5_PORT_443");
  EXPECT_EQ(SecurityFile::getSecAddressPrefix("Host.Example", 0), "TOVI_SEC_ADDRESS_Host.Example_PORT_0");
  EXPECT_EQ(SecurityFile::getSecUserProp("10.0.0.5", 443), "TOVI_SEC_ADDRESS_10.0.0.5_PORT_443_USER");
  EXPECT_EQ(SecurityFile::getSecPasswordProp("a", 8443), "TOVI_SEC_ADDRESS_a_PORT_8443_PASSWORD");
  EXPECT_EQ(SecurityFile::getSecSecuredProp("a", 4294967295u), "TOVI_SEC_ADDRESS_a_PORT_4294967295_SECURED");
  EXPECT_EQ(SecurityFile::getSecSecuredProp("P"), "P_SECURED");
  EXPECT_EQ(SecurityFile::getSecUserProp("P"), "P_USER");
  EXPECT_EQ(SecurityFile::getSecPasswordProp("P"), "P_PASSWORD");
}

TEST_F(CLISecurityFileTest, FreshLockboxGivesDefaults) {
  SecurityFile file(lockbox);
  std::string address = "x", user = "x", password = "x";
  unsigned int port = 0;
  bool secured = false;
  file.getDefault(address, port, secured);
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(port, 443u);
  EXPECT_TRUE(secured);
  secured = false;
  file.getSecurity("10.0.0.5", 443, user, password, secured);
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "");
  EXPECT_TRUE(secured);
  EXPECT_TRUE(file.getHostList().empty());
}

// The port is stored in decimal and `secured` as "0" or "1".
TEST_F(CLISecurityFileTest, DefaultTargetRoundTrip) {
  SecurityFile file(lockbox);
  file.setDefault("storage.example", 8080, false);
  EXPECT_EQ(value("TOVI_SEC_FILE_DEFAULT_ADDRESS"), "storage.example");
  EXPECT_EQ(value("TOVI_SEC_FILE_DEFAULT_PORT"), "8080");
  EXPECT_EQ(value("TOVI_SEC_FILE_DEFAULT_SECURED"), "0");
  std::string address;
  unsigned int port = 0;
  bool secured = true;
  file.getDefault(address, port, secured);
  EXPECT_EQ(address, "storage.example");
  EXPECT_EQ(port, 8080u);
  EXPECT_FALSE(secured);
}

// A port must parse as a number, and a secured flag must be exactly "0" or "1", so "2", "true" and
// "yes" all count as corruption. `setDefault` runs before each case so that only one stored value
// is bad at a time.
TEST_F(CLISecurityFileTest, StoredValuesThatDoNotConvertAreCorruption) {
  SecurityFile file(lockbox);
  struct {
    const char* key;
    const char* value;
  } cases[] = {{"TOVI_SEC_FILE_DEFAULT_PORT", "abc"},
               {"TOVI_SEC_FILE_DEFAULT_PORT", ""},
               {"TOVI_SEC_FILE_DEFAULT_SECURED", "2"},
               {"TOVI_SEC_FILE_DEFAULT_SECURED", "true"}};
  for (const auto& c : cases) {
    file.setDefault("a", 1, true);
    file.setLockboxProp(c.key, c.value);
    std::string address;
    unsigned int port;
    bool secured;
    EXPECT_EQ(failureCode([&] { file.getDefault(address, port, secured); }), 0x1000010) << c.key << c.value;
  }
  file.addSecurity("h", 1, true, "u", "p");
  file.setLockboxProp("TOVI_SEC_ADDRESS_h_PORT_1_SECURED", "yes");
  std::string user, password;
  bool secured;
  EXPECT_EQ(failureCode([&] { file.getSecurity("h", 1, user, password, secured); }), 0x1000010);
}

// Saving a target that is already listed updates its values but adds no second list entry; a new
// port for the same host is appended after a comma.
TEST_F(CLISecurityFileTest, AddSecurityWritesTheTargetAndTheHostList) {
  SecurityFile file(lockbox);
  file.addSecurity("10.0.0.5", 443, true, "admin", "pw1");
  EXPECT_EQ(value(kHostList), "TOVI_SEC_ADDRESS_10.0.0.5_PORT_443");
  EXPECT_EQ(value("TOVI_SEC_ADDRESS_10.0.0.5_PORT_443_SECURED"), "1");
  EXPECT_EQ(value("TOVI_SEC_ADDRESS_10.0.0.5_PORT_443_USER"), "admin");
  EXPECT_EQ(value("TOVI_SEC_ADDRESS_10.0.0.5_PORT_443_PASSWORD"), "pw1");
  file.addSecurity("10.0.0.5", 443, false, "other", "pw2");
  EXPECT_EQ(value(kHostList), "TOVI_SEC_ADDRESS_10.0.0.5_PORT_443");
  file.addSecurity("10.0.0.5", 8443, true, "third", "pw3");
  EXPECT_EQ(value(kHostList), "TOVI_SEC_ADDRESS_10.0.0.5_PORT_443,TOVI_SEC_ADDRESS_10.0.0.5_PORT_8443");
  std::string user, password;
  bool secured = true;
  file.getSecurity("10.0.0.5", 443, user, password, secured);
  EXPECT_EQ(user, "other");
  EXPECT_EQ(password, "pw2");
  EXPECT_FALSE(secured);
  file.getSecurity("10.0.0.5", 8443, user, password, secured);
  EXPECT_EQ(user, "third");
  EXPECT_TRUE(secured);
}

// An empty user or password is refused before anything is stored, so not even the host list
// appears.
TEST_F(CLISecurityFileTest, EmptyCredentialsAreRefusedAndNothingIsWritten) {
  SecurityFile file(lockbox);
  EXPECT_EQ(failureCode([&] { file.addSecurity("h", 1, true, "", "p"); }), 0x1000011);
  EXPECT_EQ(failureCode([&] { file.addSecurity("h", 1, true, "u", ""); }), 0x1000011);
  EXPECT_EQ(value(kHostList), "<none>");
  EXPECT_EQ(value("TOVI_SEC_ADDRESS_h_PORT_1_USER"), "<none>");
}

// An entry without a password reads as no credentials at all: empty user and password, and secured
// true despite the stored "0".
TEST_F(CLISecurityFileTest, IncompleteEntryReadsAsNoCredentials) {
  SecurityFile file(lockbox);
  file.setLockboxProp("TOVI_SEC_ADDRESS_h_PORT_1_SECURED", "0");
  file.setLockboxProp("TOVI_SEC_ADDRESS_h_PORT_1_USER", "u");
  std::string user = "x", password = "x";
  bool secured = false;
  file.getSecurity("h", 1, user, password, secured);
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "");
  EXPECT_TRUE(secured);
}

// Removing a target that was never saved neither throws nor creates a host list. Removing one
// target deletes its three keys and keeps the other targets in order.
TEST_F(CLISecurityFileTest, RemovalsNeverFail) {
  SecurityFile file(lockbox);
  file.removeSecurity("never.saved", 443);
  EXPECT_EQ(value(kHostList), "<none>");
  file.addSecurity("a", 1, true, "u", "p");
  file.addSecurity("b", 2, true, "u", "p");
  file.removeSecurity("a", 1);
  EXPECT_EQ(value(kHostList), "TOVI_SEC_ADDRESS_b_PORT_2");
  EXPECT_EQ(value("TOVI_SEC_ADDRESS_a_PORT_1_USER"), "<none>");
  EXPECT_EQ(value("TOVI_SEC_ADDRESS_a_PORT_1_PASSWORD"), "<none>");
  EXPECT_EQ(value("TOVI_SEC_ADDRESS_a_PORT_1_SECURED"), "<none>");
  file.rmLockboxProp("never.there");
}

TEST_F(CLISecurityFileTest, CleanupKeepsTheDefaultAndAnEmptyHostList) {
  SecurityFile file(lockbox);
  file.setDefault("d", 9, true);
  file.addSecurity("a", 1, true, "u", "p");
  file.addSecurity("b", 2, false, "v", "q");
  file.cleanupSecurity();
  EXPECT_EQ(value(kHostList), "");
  for (const char* key : {"TOVI_SEC_ADDRESS_a_PORT_1_USER", "TOVI_SEC_ADDRESS_b_PORT_2_PASSWORD",
                          "TOVI_SEC_ADDRESS_b_PORT_2_SECURED"}) {
    EXPECT_EQ(value(key), "<none>") << key;
  }
  EXPECT_EQ(value("TOVI_SEC_FILE_DEFAULT_ADDRESS"), "d");
}

// The list splits at every comma and keeps empty items, so "a,b," gives {"a", "b", ""}.
// `saveHostList` joins the items back into the exact stored string.
TEST_F(CLISecurityFileTest, HostListSplitsAtEveryComma) {
  SecurityFile file(lockbox);
  struct {
    const char* stored;
    std::list<std::string> items;
  } cases[] = {{"", {}}, {"a", {"a"}}, {"a,,b", {"a", "", "b"}}, {",", {"", ""}}, {"a,b,", {"a", "b", ""}}};
  for (const auto& c : cases) {
    file.setLockboxProp(kHostList, c.stored);
    EXPECT_EQ(file.getHostList(), c.items) << c.stored;
    file.saveHostList(c.items);
    EXPECT_EQ(value(kHostList), c.stored);
  }
  // Only the first occurrence goes.
  file.setLockboxProp(kHostList, "TOVI_SEC_ADDRESS_a_PORT_1,x,TOVI_SEC_ADDRESS_a_PORT_1");
  // Only the first matching prefix is removed; the later duplicate stays.
  file.removeHostInfo("a", 1);
  EXPECT_EQ(value(kHostList), "x,TOVI_SEC_ADDRESS_a_PORT_1");
}

// A lockbox whose every operation throws the exception under test.
class ThrowingLockbox : public Daxo::LKBX::ILockboxService {
 public:
  explicit ThrowingLockbox(std::function<void()> thrower, bool exists)
      : _thrower(std::move(thrower)), _exists(exists) {}
  const std::string& getServiceName() const override { return _name; }
  // The comma operator calls the thrower first, so "" would be returned only if it did not throw.
  std::string get(const std::string&) override { return _thrower(), ""; }
  bool exists(const std::string&) override { return _exists; }
  void add(const std::string&, const std::string&) override { _thrower(); }
  void update(const std::string&, const std::string&) override { _thrower(); }
  void remove(const std::string&) override { _thrower(); }

 private:
  std::function<void()> _thrower;
  bool _exists;
  std::string _name = "Lockbox";
};

// A getCode of 0 means `getLockboxProp` returns the fallback instead of throwing. A not-found
// error is tolerated when reading but not when writing, invalid-argument errors get their own
// code, and `rmLockboxProp` never throws. Each case runs with `exists` answering false and then
// true, and expects the same result both times.
TEST(CLISecurityFileFailures, PlatformExceptionsBecomeCodes) {
  using namespace Daxo::EXCEPTIONS;
  struct Case {
    const char* name;
    std::function<void()> thrower;
    int32_t getCode;  // 0: the default value is returned
    int32_t setCode;
  } cases[] = {
      {"not found", [] { throw ObjectNotFoundException("x"); }, 0, 0x1000010},
      {"system", [] { throw SystemException("x"); }, 0x1000010, 0x1000010},
      {"invalid", [] { throw InvalidArgumentException("x"); }, 0x1000011, 0x1000011},
      {"other", [] { throw DaxoException("x"); }, 0x1000010, 0x1000010},
  };
  for (const Case& c : cases) {
    for (bool exists : {false, true}) {
      SecurityFile file(SmartPointer<Daxo::LKBX::ILockboxService>(new ThrowingLockbox(c.thrower, exists)));
      int32_t code = 0;
      try {
        EXPECT_EQ(file.getLockboxProp("k", "fallback"), "fallback") << c.name;
      } catch (const RIDAVIZ::Utils::CLIException& e) {
        code = e.getCode();
      }
      EXPECT_EQ(code, c.getCode) << c.name;
      code = 0;
      try {
        file.setLockboxProp("k", "v");
      } catch (const RIDAVIZ::Utils::CLIException& e) {
        code = e.getCode();
      }
      EXPECT_EQ(code, c.setCode) << c.name;
      EXPECT_NO_THROW(file.rmLockboxProp("k")) << c.name;
    }
  }
}

}  // namespace
