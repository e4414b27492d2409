/*
 * Serves a key/value lockbox kept in one table of a shared Vexa::Store, through the
 * ILockboxService object that createLockboxService returns. Each operation checks the key first,
 * and writes also bound the value size. Missing keys raise ObjectNotFoundException, and duplicate
 * adds and bad arguments raise InvalidArgumentException. Store errors from writes and removal are
 * rethrown as SystemException.
 */
#include "DaxoLockbox.h"

#include "DaxoExceptions.h"
#include "Store.h"

namespace Daxo {
namespace LKBX {

const char* const kLockboxServiceName = "Lockbox";
const char* const kLockboxTable = "lockbox";

namespace {

using EXCEPTIONS::DaxoException;
using EXCEPTIONS::InvalidArgumentException;
using EXCEPTIONS::ObjectNotFoundException;
using EXCEPTIONS::SystemException;

class LockboxService : public ILockboxService {
 public:
  explicit LockboxService(std::shared_ptr<Vexa::Store> store) : _store(std::move(store)) {}

  const std::string& getServiceName() const override { return _name; }

  // Delegates to the store's update, so lockbox calls made inside the activity are committed
  // together.
  void runAtomically(const std::function<void()>& activity) override { _store->update(activity); }

  std::string get(const std::string& key) override {
    checkKey(key);
    std::optional<std::string> value = _store->get(kLockboxTable, key);
    if (!value) throw ObjectNotFoundException("No such lockbox key");
    return *value;
  }

  bool exists(const std::string& key) override {
    checkKey(key);
    return _store->contains(kLockboxTable, key);
  }

  void add(const std::string& key, const std::string& value) override {
    checkKey(key);
    checkValue(value);
    // A second add for the same key is refused; replacing a value goes through update.
    if (_store->contains(kLockboxTable, key))
      throw InvalidArgumentException("The lockbox key exists already");
    write(key, value);
  }

  void update(const std::string& key, const std::string& value) override {
    checkKey(key);
    checkValue(value);
    if (!_store->contains(kLockboxTable, key)) throw ObjectNotFoundException("No such lockbox key");
    // A value replaced by another is removed first, in the same commit: the store then rewrites
    // every copy that held it (a saved password must not outlive its replacement anywhere).
    try {
      _store->update([&] {
        std::optional<std::string> before = _store->get(kLockboxTable, key);
        if (before && *before != value) _store->erase(kLockboxTable, key);
        // Whenever a previous value was found, that copy is passed to Vexa::wipe, whether or not
        // it differs from the new value.
        if (before) Vexa::wipe(*before);
        _store->put(kLockboxTable, key, value);
      });
    } catch (const DaxoException& e) {
      // Only failures inside the commit are turned into SystemException; the not-found check above
      // runs outside this try and keeps its own type.
      throw SystemException(e.getMessage());
    }
  }

  void remove(const std::string& key) override {
    checkKey(key);
    try {
      // A false result from erase means the key was absent; the next handler rethrows that
      // exception unchanged, so the DaxoException handler cannot turn it into a SystemException.
      if (!_store->erase(kLockboxTable, key)) throw ObjectNotFoundException("No such lockbox key");
    } catch (const ObjectNotFoundException&) {
      throw;
    } catch (const DaxoException& e) {
      throw SystemException(e.getMessage());
    }
  }

 private:
  static void checkKey(const std::string& key) {
    // Empty keys and keys longer than kMaxKeySize are refused, while a value may be empty because
    // checkValue bounds only its size.
    if (key.empty() || key.size() > kMaxKeySize) throw InvalidArgumentException("Invalid lockbox key");
  }
  static void checkValue(const std::string& value) {
    if (value.size() > kMaxValueSize) throw InvalidArgumentException("Lockbox value too large");
  }
  void write(const std::string& key, const std::string& value) {
    try {
      _store->put(kLockboxTable, key, value);
    } catch (const DaxoException& e) {
      throw SystemException(e.getMessage());
    }
  }

  std::shared_ptr<Vexa::Store> _store;
  std::string _name = kLockboxServiceName;
};

}  // namespace

RT::SmartPointer<SVC::IService> createLockboxService(const std::shared_ptr<Vexa::Store>& store) {
  return RT::SmartPointer<SVC::IService>(new LockboxService(store));
}

}  // namespace LKBX
}  // namespace Daxo
