#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "DaxoRT.h"

// The application side of the secure storage platform: product and application ids, the
// application with its properties, store directory and passphrase provider, and the service
// locator that opens the store and hands out its services.
namespace Daxo {

class Mixinable {
 public:
  virtual ~Mixinable();
};

// Supplies the passphrase of a store when the store is opened. The arguments tell which store
// asks and how many times it asked before; a provider may ignore them.
class PassphraseProvider : public Mixinable {
 public:
  virtual std::string getPassphrase(const std::string& storeDirectory, unsigned int attempt) = 0;
};

// Name/value attributes of a service request.
class Attributes {
 public:
  static const Attributes& Empty();
  Attributes& set(const std::string& name, const std::string& value);
  const std::map<std::string, std::string>& values() const { return _values; }

 private:
  std::map<std::string, std::string> _values;
};

class IProductId {
 public:
  virtual ~IProductId();
  virtual const std::string& getVendor() const = 0;
  virtual const std::string& getName() const = 0;
  virtual const std::string& getVersion() const = 0;
};

class IApplicationId {
 public:
  virtual ~IApplicationId();
  virtual RT::SmartPointer<IProductId> getProductId() const = 0;
  virtual const std::string& getInstanceName() const = 0;
};

namespace SVC {

class IService {
 public:
  virtual ~IService();
  virtual const std::string& getServiceName() const = 0;
  // Runs `activity` as one commit of the store under the service: every change that it makes
  // through any service of the store is written at once, or none is (see Vexa::Store::update).
  // Throws DaxoException when the commit fails. A service without a store just runs it.
  virtual void runAtomically(const std::function<void()>& activity);
};

class IServiceLocator {
 public:
  virtual ~IServiceLocator();
  // A new service object on the open store. Throws DaxoException "service not available" for a
  // name that no service is registered under.
  virtual RT::SmartPointer<IService> retrieveService(const std::string& name,
                                                     const Attributes& attributes) = 0;
  // How many commits the services of this locator made.
  virtual uint64_t commits() const = 0;
};

}  // namespace SVC

class IApplication {
 public:
  virtual ~IApplication();
  virtual const RT::SmartPointer<IApplicationId>& getApplicationId() const = 0;
  virtual void setProperty(const std::string& name, const std::string& value) = 0;
  // "" for a property never set.
  virtual std::string getProperty(const std::string& name) const = 0;
  virtual void setStoreDirectory(const std::string& directory) = 0;
  // The provider is not owned and must outlive the application.
  virtual void registerPassphraseProvider(PassphraseProvider* provider) = 0;
  // Repairs the store files when a read or commit of an open store finds damage that opening did
  // not see (each entry is checked when it is read). Called without the store lock, at most once
  // per opened store; the store then opens again with the provider's passphrase and the read is
  // tried once more. What it throws passes to that read. Not called once the application is gone.
  virtual void registerDamageHandler(std::function<void()> handler) = 0;
  // Opens and authenticates the store (store directory and passphrase provider must be set).
  // Throws DaxoException when the store does not open.
  virtual RT::SmartPointer<SVC::IServiceLocator> getServiceLocator() = 0;
};

RT::SmartPointer<IProductId> createProductId(const std::string& vendor, const std::string& name,
                                             const std::string& version);
RT::SmartPointer<IApplicationId> createApplicationId(const RT::SmartPointer<IProductId>& productId,
                                                     const std::string& instanceName);
// A new application object for the id.
RT::SmartPointer<IApplication> getApplication(const RT::SmartPointer<IApplicationId>& applicationId);

}  // namespace Daxo
