/*
 * Defines the constructors and defaulted destructors of the store exceptions. Each passes its
 * message up to DaxoException, which hands it to std::runtime_error and also keeps its own copy.
 * NewerStoreFormatException is a kind of StoreRefusedException.
 */
#include "StoreExceptions.h"

namespace Daxo {
namespace EXCEPTIONS {

DaxoException::DaxoException(const std::string& message) : std::runtime_error(message), _message(message) {}
DaxoException::~DaxoException() = default;

DamagedStoreException::DamagedStoreException(const std::string& message) : DaxoException(message) {}
DamagedStoreException::~DamagedStoreException() = default;

StoreRefusedException::StoreRefusedException(const std::string& message) : DaxoException(message) {}
StoreRefusedException::~StoreRefusedException() = default;

NewerStoreFormatException::NewerStoreFormatException(const std::string& message)
    : StoreRefusedException(message) {}
NewerStoreFormatException::~NewerStoreFormatException() = default;

}  // namespace EXCEPTIONS
}  // namespace Daxo
