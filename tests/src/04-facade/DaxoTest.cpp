/*
 * Tests the Daxo facade: reference-counted smart pointers and checked casts, applications built
 * from product and application ids, the service locator that opens the store in an application's
 * directory, the lockbox key/value service on that store, and the result codes of
 * vexa_initializeEX, which creates the store. The fixture's application() configures the
 * application for its id with a temporary store directory and a passphrase provider on every call.
 * Tests that need a locator first create the store with vexa_initializeEX and the same passphrase,
 * because getServiceLocator throws while no openable store exists. Failures surface as
 * DaxoException subclasses, and messageOf turns one into its text.
 */
#include "Daxo.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "DaxoLockbox.h"
#include "ScopedEnvironment.h"
#include "Store.h"
#include "VexaAdmin.h"

namespace {

namespace fs = std::filesystem;
using Daxo::EXCEPTIONS::DaxoException;
using Daxo::EXCEPTIONS::InvalidArgumentException;
using Daxo::EXCEPTIONS::ObjectNotFoundException;
using Daxo::EXCEPTIONS::SystemException;
using Daxo::RT::SmartPointer;
using RIDAVIZ::Testing::TempDirectory;

// Runs `action` and returns the message of the DaxoException it throws, or "(nothing thrown)".
template <typename Action>
std::string messageOf(Action action) {
  // Only DaxoException and its subclasses are caught here; any other exception leaves messageOf
  // and fails the calling test.
  try {
    action();
  } catch (const DaxoException& e) {
    return e.getMessage();
  }
  return "(nothing thrown)";
}

// A service whose destructor increments an outside counter, so a test can see exactly when the
// last SmartPointer let go; the counter must outlive the object.
struct Counted : Daxo::SVC::IService {
  explicit Counted(int* destroyedCount) : destroyed(destroyedCount) {}
  ~Counted() override { ++*destroyed; }
  const std::string& getServiceName() const override { return name; }
  int* destroyed;
  std::string name = "counted";
};

// One count is shared across types: first is 1, the copy into base makes 2, and the cast back
// makes 3. Releasing first and base leaves back at 1 with nothing destroyed, and leaving the scope
// destroys the object once.
TEST(DaxoSmartPointer, SharesOneCountAcrossCopiesAndCasts) {
  int destroyed = 0;
  {
    SmartPointer<Counted> first(new Counted(&destroyed));
    SmartPointer<Daxo::SVC::IService> base = first;
    EXPECT_EQ(first.useCount(), 2);
    SmartPointer<Counted> back = Daxo::RT::checkCast<Counted>(base);
    EXPECT_EQ(back.get(), first.get());
    EXPECT_EQ(first.useCount(), 3);
    first.release();
    base.release();
    EXPECT_FALSE(first);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(back.useCount(), 1);
  }
  EXPECT_EQ(destroyed, 1);
}

// Both checks throw rather than hand back an empty pointer, for an empty pointer and also for an
// object of another type: Counted is no ILockboxService.
TEST(DaxoSmartPointer, CheckDerefAndCheckCastNeverReturnForNothing) {
  SmartPointer<Daxo::SVC::IService> empty;
  EXPECT_THROW(Daxo::RT::checkDeref(empty), DaxoException);
  EXPECT_THROW(Daxo::RT::checkCast<Daxo::LKBX::ILockboxService>(empty), DaxoException);
  int destroyed = 0;
  SmartPointer<Daxo::SVC::IService> other(new Counted(&destroyed));
  EXPECT_THROW(Daxo::RT::checkCast<Daxo::LKBX::ILockboxService>(other), DaxoException);
}

// Both arguments are ignored; tests change value so that a later store open uses a different
// passphrase.
class Passphrase : public Daxo::PassphraseProvider {
 public:
  std::string getPassphrase(const std::string&, unsigned int) override { return value; }
  std::string value = "a passphrase";
};

class DaxoApplicationTest : public ::testing::Test {
 protected:
  // The provider is registered by address, so the fixture's passphrase member must outlive every
  // application this returns.
  SmartPointer<Daxo::IApplication> application() {
    auto product = Daxo::createProductId("TOVI", "ridaviz", "1");
    auto id = Daxo::createApplicationId(product, "user-instance");
    auto application = Daxo::getApplication(id);
    application->setProperty("DAXO_LIBRARY_PATH", "/opt/bin");
    application->setStoreDirectory(dir.path());
    application->registerPassphraseProvider(&passphrase);
    return application;
  }
  // A fresh locator is fetched on each call, so each call opens the store again; checkCast throws
  // if "Lockbox" yields a service of another type.
  SmartPointer<Daxo::LKBX::ILockboxService> lockbox() {
    auto locator = application()->getServiceLocator();
    return Daxo::RT::checkCast<Daxo::LKBX::ILockboxService>(
        locator->retrieveService("Lockbox", Daxo::Attributes::Empty()));
  }

  TempDirectory dir;
  Passphrase passphrase;
};

TEST_F(DaxoApplicationTest, IdsAndPropertiesAreKept) {
  auto app = application();
  EXPECT_EQ(app->getProperty("DAXO_LIBRARY_PATH"), "/opt/bin");
  // A property never set reads as an empty string rather than throwing.
  EXPECT_EQ(app->getProperty("unset"), "");
  EXPECT_EQ(app->getApplicationId()->getInstanceName(), "user-instance");
  EXPECT_EQ(app->getApplicationId()->getProductId()->getName(), "ridaviz");
}

// The order matters: no store throws; after creation with "a passphrase" a locator is handed out;
// with the passphrase changed the open fails; an application with no store directory set throws
// too.
TEST_F(DaxoApplicationTest, LocatorNeedsAnOpenableStore) {
  EXPECT_THROW(application()->getServiceLocator(), DaxoException);  // nothing created yet
  // A result of 0 means the store was created.
  ASSERT_EQ(vexa_initializeEX(dir.path().c_str(), passphrase.value.c_str(), 1, nullptr, nullptr), 0);
  EXPECT_TRUE(application()->getServiceLocator());
  passphrase.value = "another";
  EXPECT_THROW(application()->getServiceLocator(), DaxoException);
  auto bare = Daxo::getApplication(Daxo::createApplicationId(Daxo::createProductId("a", "b", "c"), "i"));
  EXPECT_THROW(bare->getServiceLocator(), DaxoException);
}

TEST_F(DaxoApplicationTest, OnlyRegisteredServicesAreHandedOut) {
  ASSERT_EQ(vexa_initializeEX(dir.path().c_str(), passphrase.value.c_str(), 1, nullptr, nullptr), 0);
  auto locator = application()->getServiceLocator();
  auto service = locator->retrieveService("Lockbox", Daxo::Attributes::Empty());
  EXPECT_EQ(service->getServiceName(), "Lockbox");
  // An unknown name throws, and the message names the service asked for.
  EXPECT_EQ(messageOf([&] { locator->retrieveService("NoSuchService", Daxo::Attributes::Empty()); }),
            "service not available: NoSuchService");
}

// Missing keys give ObjectNotFoundException for get, update and remove; adding an existing key, an
// empty key, or a key or value one past its limit gives InvalidArgumentException. An empty value
// is allowed.
TEST_F(DaxoApplicationTest, LockboxOperationsAndTheirExceptions) {
  ASSERT_EQ(vexa_initializeEX(dir.path().c_str(), passphrase.value.c_str(), 1, nullptr, nullptr), 0);
  auto box = lockbox();
  EXPECT_FALSE(box->exists("k"));
  EXPECT_THROW(box->get("k"), ObjectNotFoundException);
  EXPECT_THROW(box->update("k", "v"), ObjectNotFoundException);
  EXPECT_THROW(box->remove("k"), ObjectNotFoundException);
  box->add("k", "v");
  EXPECT_THROW(box->add("k", "w"), InvalidArgumentException);
  EXPECT_EQ(box->get("k"), "v");
  box->update("k", "");
  EXPECT_EQ(box->get("k"), "");
  EXPECT_THROW(box->add("", "v"), InvalidArgumentException);
  EXPECT_THROW(box->exists(""), InvalidArgumentException);
  EXPECT_THROW(box->add(std::string(Daxo::LKBX::kMaxKeySize + 1, 'k'), "v"), InvalidArgumentException);
  EXPECT_THROW(box->add("big", std::string(Daxo::LKBX::kMaxValueSize + 1, 'v')), InvalidArgumentException);
  // A second service on a newly opened store sees the committed values.
  EXPECT_EQ(lockbox()->get("k"), "");
  // After the remove, a newly opened service no longer sees the key, so removal is committed too.
  box->remove("k");
  EXPECT_FALSE(lockbox()->exists("k"));
}

// Once the store file can no longer be written, every change throws SystemException, while get
// still returns the value committed before.
TEST_F(DaxoApplicationTest, LockboxWriteFailureIsASystemException) {
  ASSERT_EQ(vexa_initializeEX(dir.path().c_str(), passphrase.value.c_str(), 1, nullptr, nullptr), 0);
  auto box = lockbox();
  box->add("k", "v");
  // The store file is replaced by a directory with an entry in it, so it can neither be written
  // over nor removed as a file.
  fs::remove(dir.path("daxo.vbx"));
  fs::create_directories(dir.path("daxo.vbx") + "/blocked");
  EXPECT_THROW(box->add("other", "v"), SystemException);
  EXPECT_THROW(box->update("k", "w"), SystemException);
  EXPECT_THROW(box->remove("k"), SystemException);
  EXPECT_EQ(box->get("k"), "v");
}

// A null or empty directory or passphrase, a third argument of 0, a non-null fourth argument or a
// directory that does not exist are all invalid arguments. The first good call succeeds, and a
// second reports that the store exists.
TEST(VexaInitialize, ResultCodes) {
  TempDirectory dir;
  const std::string directory = dir.path();
  const char* d = directory.c_str();
  int reserved = 0;
  EXPECT_EQ(vexa_initializeEX(nullptr, "p", 1, nullptr, nullptr), VEXAADMIN_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexa_initializeEX("", "p", 1, nullptr, nullptr), VEXAADMIN_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexa_initializeEX(d, nullptr, 1, nullptr, nullptr), VEXAADMIN_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexa_initializeEX(d, "", 1, nullptr, nullptr), VEXAADMIN_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexa_initializeEX(d, "p", 0, nullptr, nullptr), VEXAADMIN_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexa_initializeEX(d, "p", 1, &reserved, nullptr), VEXAADMIN_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(vexa_initializeEX(dir.path("missing").c_str(), "p", 1, nullptr, nullptr),
            VEXAADMIN_ERROR_INVALID_ARGUMENT);
  // The rejected calls left no store file behind.
  EXPECT_FALSE(Vexa::Store::anyFileExists(d));
  EXPECT_EQ(vexa_initializeEX(d, "p", 1, nullptr, nullptr), VEXAADMIN_SUCCESS);
  EXPECT_EQ(vexa_initializeEX(d, "p", 1, nullptr, nullptr), VEXAADMIN_ERROR_STORE_EXISTS);
  fs::remove(dir.path("daxo.vbx.FCD"));
  // With daxo.vbx.FCD removed, the remaining store file still counts as an existing store.
  EXPECT_EQ(vexa_initializeEX(d, "p", 1, nullptr, nullptr), VEXAADMIN_ERROR_STORE_EXISTS);
}

}  // namespace
