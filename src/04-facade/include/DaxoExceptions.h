#pragma once

#include <stdexcept>
#include <string>

#include "StoreExceptions.h"

// Failures of the secure storage platform, those its services throw beside the store's.
namespace Daxo {
namespace EXCEPTIONS {

// The store could not be read or written (I/O, damaged or unauthenticated content).
class SystemException : public DaxoException {
 public:
  explicit SystemException(const std::string& message);
  ~SystemException() override;
};

// A key or value that the lockbox does not accept, or an add of a key that is already there.
class InvalidArgumentException : public DaxoException {
 public:
  explicit InvalidArgumentException(const std::string& message);
  ~InvalidArgumentException() override;
};

// A key that is not in the lockbox.
class ObjectNotFoundException : public DaxoException {
 public:
  explicit ObjectNotFoundException(const std::string& message);
  ~ObjectNotFoundException() override;
};

}  // namespace EXCEPTIONS
}  // namespace Daxo
