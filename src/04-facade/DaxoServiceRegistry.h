#pragma once

#include <memory>
#include <string>

#include "Daxo.h"

namespace Vexa {
class Store;
}

// The services a service locator can hand out. Each service is a factory that binds a new service
// object to the open store; the table of registered services is in DaxoServiceRegistry.cpp, so a
// new service is its own files plus one line there.
namespace Daxo {
namespace SVC {

using ServiceFactory = RT::SmartPointer<IService> (*)(const std::shared_ptr<Vexa::Store>& store);

struct ServiceRegistration {
  const char* name;
  ServiceFactory create;
};

// The factory registered under `name`, or null.
ServiceFactory findService(const std::string& name);

}  // namespace SVC
}  // namespace Daxo
