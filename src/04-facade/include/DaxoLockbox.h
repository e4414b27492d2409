#pragma once

#include <memory>
#include <string>

#include "Daxo.h"

namespace Vexa {
class Store;
}

// The lockbox service ("Lockbox"): string values under string keys, kept in the table "lockbox"
// of the encrypted store. Every change is committed to the store before the call returns.
namespace Daxo {
namespace LKBX {

extern const char* const kLockboxServiceName;  // "Lockbox"
extern const char* const kLockboxTable;        // "lockbox"

class ILockboxService : public SVC::IService {
 public:
  // ObjectNotFoundException for a missing key.
  virtual std::string get(const std::string& key) = 0;
  virtual bool exists(const std::string& key) = 0;
  // InvalidArgumentException when the key is already there.
  virtual void add(const std::string& key, const std::string& value) = 0;
  // ObjectNotFoundException when the key is not there.
  virtual void update(const std::string& key, const std::string& value) = 0;
  // ObjectNotFoundException when the key is not there.
  virtual void remove(const std::string& key) = 0;
  // All of them: InvalidArgumentException for an empty key or a key or value beyond the limits
  // below; SystemException when the store cannot be written.
};

constexpr std::size_t kMaxKeySize = 4096;
constexpr std::size_t kMaxValueSize = 1 << 20;

RT::SmartPointer<SVC::IService> createLockboxService(const std::shared_ptr<Vexa::Store>& store);

}  // namespace LKBX
}  // namespace Daxo
