/*
 * Implements the facade's factories: product and application ids only hold their values, and an
 * Application collects a store directory, a passphrase provider and a damage handler, which
 * getServiceLocator needs before it opens the store. The opened store gets a repair function that
 * runs the damage handler and asks the provider for a passphrase again. The locator hands that one
 * store to whatever factory is registered under a service name. getServiceLocator throws when no
 * directory or no provider was set.
 */
#include "Daxo.h"

#include <memory>

#include "DaxoCertService.h"
#include "DaxoServiceRegistry.h"
#include "DaxoTrace.h"
#include "Store.h"

namespace Daxo {

using EXCEPTIONS::DaxoException;

Mixinable::~Mixinable() = default;
IProductId::~IProductId() = default;
IApplicationId::~IApplicationId() = default;
IApplication::~IApplication() = default;
SVC::IService::~IService() = default;
// The default runs the activity directly, with no grouping into one commit.
void SVC::IService::runAtomically(const std::function<void()>& activity) { activity(); }
SVC::IServiceLocator::~IServiceLocator() = default;

// A function-local static, built once on the first call and shared by every caller.
const Attributes& Attributes::Empty() {
  static const Attributes empty;
  return empty;
}

Attributes& Attributes::set(const std::string& name, const std::string& value) {
  _values[name] = value;
  return *this;
}

namespace {

class ProductId : public IProductId {
 public:
  ProductId(std::string vendor, std::string name, std::string version)
      : _vendor(std::move(vendor)), _name(std::move(name)), _version(std::move(version)) {}
  const std::string& getVendor() const override { return _vendor; }
  const std::string& getName() const override { return _name; }
  const std::string& getVersion() const override { return _version; }

 private:
  std::string _vendor;
  std::string _name;
  std::string _version;
};

class ApplicationId : public IApplicationId {
 public:
  ApplicationId(RT::SmartPointer<IProductId> productId, std::string instanceName)
      : _productId(std::move(productId)), _instanceName(std::move(instanceName)) {}
  RT::SmartPointer<IProductId> getProductId() const override { return _productId; }
  const std::string& getInstanceName() const override { return _instanceName; }

 private:
  RT::SmartPointer<IProductId> _productId;
  std::string _instanceName;
};

class ServiceLocator : public SVC::IServiceLocator {
 public:
  // Every commit keeps the certificates' trust index, whichever service makes it.
  explicit ServiceLocator(std::shared_ptr<Vexa::Store> store) : _store(std::move(store)) {
    // setBeforeCommit keeps one hook per store, so a service that calls keepTrustIndex again
    // replaces this hook with the same one.
    CERT::keepTrustIndex(*_store);
  }
  RT::SmartPointer<SVC::IService> retrieveService(const std::string& name, const Attributes&) override {
    SVC::ServiceFactory factory = SVC::findService(name);
    // An unknown name throws instead of returning an empty pointer.
    if (factory == nullptr) throw DaxoException("service not available: " + name);
    return factory(_store);
  }
  uint64_t commits() const override { return _store->commits(); }

 private:
  std::shared_ptr<Vexa::Store> _store;
};

// What the stores an application opened need to repair themselves; disarmed with the application.
struct RepairHook {
  std::function<void()> handler;
  PassphraseProvider* provider = nullptr;
  // Counts passphrase requests across the open and every repair: the open asks with 0, a first
  // repair after it with 1.
  unsigned int attempts = 0;
};

class Application : public IApplication {
 public:
  explicit Application(RT::SmartPointer<IApplicationId> id) : _id(std::move(id)) {}
  ~Application() override {
    _hook->handler = nullptr;
    _hook->provider = nullptr;
  }

  const RT::SmartPointer<IApplicationId>& getApplicationId() const override { return _id; }
  void setProperty(const std::string& name, const std::string& value) override { _properties[name] = value; }
  std::string getProperty(const std::string& name) const override {
    auto found = _properties.find(name);
    return found == _properties.end() ? std::string() : found->second;
  }
  void setStoreDirectory(const std::string& directory) override { _storeDirectory = directory; }
  void registerPassphraseProvider(PassphraseProvider* provider) override { _hook->provider = provider; }
  void registerDamageHandler(std::function<void()> handler) override { _hook->handler = std::move(handler); }

  RT::SmartPointer<SVC::IServiceLocator> getServiceLocator() override {
    if (_storeDirectory.empty()) throw DaxoException("No store directory set");
    if (_hook->provider == nullptr) throw DaxoException("No passphrase provider registered");
    TRACE::line("Opening store of " + RT::checkDeref(_id)->getInstanceName());
    // Each call asks again and moves the attempt count on, even when the open then fails.
    std::string passphrase = _hook->provider->getPassphrase(_storeDirectory, _hook->attempts++);
    std::shared_ptr<Vexa::Store> store;
    // The passphrase is wiped on the failing path as well as after success; the open's exception
    // passes on unchanged.
    try {
      store = Vexa::Store::open(_storeDirectory, passphrase);
    } catch (...) {
      Vexa::wipe(passphrase);
      throw;
    }
    Vexa::wipe(passphrase);
    TRACE::line("Store opened at generation " + std::to_string(store->generation()));
    // Captures the hook by shared pointer and the directory by value, so the function stays usable
    // after the Application is gone.
    store->setRepair([hook = _hook, directory = _storeDirectory]() -> std::string {
      // With nothing to repair, damage is reported as DamagedStoreException, which the store
      // passes to the read or commit that found it.
      if (!hook->handler || hook->provider == nullptr)
        throw EXCEPTIONS::DamagedStoreException("The store is damaged, and nothing is there to repair it");
      TRACE::line("Repairing the damaged store");
      hook->handler();
      // The store reopens the repaired files with this passphrase.
      return hook->provider->getPassphrase(directory, hook->attempts++);
    });
    return RT::SmartPointer<SVC::IServiceLocator>(new ServiceLocator(store));
  }

 private:
  RT::SmartPointer<IApplicationId> _id;
  std::map<std::string, std::string> _properties;
  std::string _storeDirectory;
  std::shared_ptr<RepairHook> _hook = std::make_shared<RepairHook>();
};

}  // namespace

RT::SmartPointer<IProductId> createProductId(const std::string& vendor, const std::string& name,
                                             const std::string& version) {
  return RT::SmartPointer<IProductId>(new ProductId(vendor, name, version));
}

RT::SmartPointer<IApplicationId> createApplicationId(const RT::SmartPointer<IProductId>& productId,
                                                     const std::string& instanceName) {
  RT::checkDeref(productId);
  return RT::SmartPointer<IApplicationId>(new ApplicationId(productId, instanceName));
}

RT::SmartPointer<IApplication> getApplication(const RT::SmartPointer<IApplicationId>& applicationId) {
  RT::checkDeref(applicationId);
  return RT::SmartPointer<IApplication>(new Application(applicationId));
}

}  // namespace Daxo
