#pragma once

#include <atomic>
#include <utility>

#include "DaxoExceptions.h"

// Reference counting of platform objects. Every object the platform hands out is held through a
// SmartPointer; copies share one count, and the last release destroys the object through the type
// it was created with. checkDeref and checkCast never return for a null object.
namespace Daxo {
namespace RT {

class AtomicInt {
 public:
  explicit AtomicInt(int value = 0) : _value(value) {}
  // Both return the new value.
  int increment() { return _value.fetch_add(1, std::memory_order_relaxed) + 1; }
  int decrement() { return _value.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  int get() const { return _value.load(std::memory_order_acquire); }

 private:
  std::atomic<int> _value;
};

// The count of one object and the way to destroy it, shared by all pointers to that object
// whatever their static type.
struct SharedCount {
  AtomicInt count{1};
  const void* object;
  void (*destroy)(const void* object);
};

template <class T>
class SmartPointer {
 public:
  SmartPointer() = default;
  // Takes ownership of a newly created object.
  explicit SmartPointer(T* object) {
    if (object == nullptr) return;
    _object = object;
    _count = new SharedCount{AtomicInt(1), object, [](const void* o) { delete static_cast<const T*>(o); }};
  }
  SmartPointer(const SmartPointer& other) : SmartPointer(other._object, other._count) {}
  SmartPointer(SmartPointer&& other) noexcept
      : _object(std::exchange(other._object, nullptr)), _count(std::exchange(other._count, nullptr)) {}
  // Upcast: a pointer to a derived interface converts to a pointer to its base.
  template <class U, class = decltype(static_cast<T*>(std::declval<U*>()))>
  SmartPointer(const SmartPointer<U>& other)  // NOLINT(google-explicit-constructor)
      : SmartPointer(static_cast<T*>(other._object), other._count) {}
  ~SmartPointer() { release(); }

  SmartPointer& operator=(SmartPointer other) noexcept {
    std::swap(_object, other._object);
    std::swap(_count, other._count);
    return *this;
  }

  // Drops this pointer's share; the last share destroys the object.
  void release() {
    SharedCount* count = std::exchange(_count, nullptr);
    _object = nullptr;
    if (count != nullptr && count->count.decrement() == 0) {
      count->destroy(count->object);
      delete count;
    }
  }

  T* get() const { return _object; }
  T* operator->() const { return _object; }
  T& operator*() const { return *_object; }
  explicit operator bool() const { return _object != nullptr; }
  int useCount() const { return _count ? _count->count.get() : 0; }

 private:
  template <class U>
  friend class SmartPointer;
  template <class U, class V>
  friend SmartPointer<U> checkCast(const SmartPointer<V>& pointer);

  // Shares an existing count.
  SmartPointer(T* object, SharedCount* count) : _object(object), _count(count) {
    if (_count != nullptr) _count->count.increment();
  }

  T* _object = nullptr;
  SharedCount* _count = nullptr;
};

template <class T>
T* checkDeref(const SmartPointer<T>& pointer) {
  if (!pointer) throw EXCEPTIONS::DaxoException("Null platform object dereferenced");
  return pointer.get();
}

// Downcast sharing the count of `pointer`.
template <class U, class V>
SmartPointer<U> checkCast(const SmartPointer<V>& pointer) {
  U* cast = dynamic_cast<U*>(checkDeref(pointer));
  if (cast == nullptr) throw EXCEPTIONS::DaxoException("Platform object is not of the requested type");
  return SmartPointer<U>(cast, pointer._count);
}

}  // namespace RT
}  // namespace Daxo
