/*
 * Looks up a service factory by name with a linear scan of a fixed table, returning null for an
 * unknown name; the first matching entry wins.
 */
#include "DaxoServiceRegistry.h"

#include <iterator>

#include "DaxoCertService.h"
#include "DaxoLockbox.h"

namespace Daxo {
namespace SVC {

namespace {

const ServiceRegistration kServices[] = {
    {LKBX::kLockboxServiceName, &LKBX::createLockboxService},
    {CERT::kCertServiceName, &CERT::createCertificateService},
};

}  // namespace

ServiceFactory findService(const std::string& name) {
  for (const ServiceRegistration& service : kServices) {
    if (name == service.name) return service.create;
  }
  return nullptr;
}

}  // namespace SVC
}  // namespace Daxo
