/*
 * Defines the constructors and destructors of three exception types; each passes its message
 * unchanged to DaxoException, so a handler for DaxoException also catches them.
 */
#include "DaxoExceptions.h"

namespace Daxo {
namespace EXCEPTIONS {

SystemException::SystemException(const std::string& message) : DaxoException(message) {}
SystemException::~SystemException() = default;

InvalidArgumentException::InvalidArgumentException(const std::string& message) : DaxoException(message) {}
InvalidArgumentException::~InvalidArgumentException() = default;

ObjectNotFoundException::ObjectNotFoundException(const std::string& message) : DaxoException(message) {}
ObjectNotFoundException::~ObjectNotFoundException() = default;

}  // namespace EXCEPTIONS
}  // namespace Daxo
