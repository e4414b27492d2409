/*
 * Defines the protocol exception base and one subclass per failure kind. The base stores line,
 * module, code and message alongside the runtime_error text.
 */
#include "ProtocolException.h"

namespace RIDAVIZ {
namespace Protocol {

ProtocolException::ProtocolException(int line, const std::string& module, int code,
                                     const std::string& message)
    : std::runtime_error(message), _line(line), _module(module), _code(code), _message(message) {}

ProtocolException::~ProtocolException() = default;

// Gives each subclass its fixed message text and a constructor that passes its own kCode and that
// text to the base. Only the line and module vary from one throw to the next.
#define RIDAVIZ_PROTOCOL_EXCEPTION_DEFINE(Name, message)                                                \
  const char* const Name::kMessage = message;                                                           \
  Name::Name(int line, const std::string& module) : ProtocolException(line, module, kCode, kMessage) {} \
  Name::~Name() = default

RIDAVIZ_PROTOCOL_EXCEPTION_DEFINE(ProtocolBadStream, "Stream is marked as bad");
RIDAVIZ_PROTOCOL_EXCEPTION_DEFINE(ProtocolCorruptedStream, "Stream data is corrupted");
RIDAVIZ_PROTOCOL_EXCEPTION_DEFINE(ProtocolInvalidParameter, "Invalid parameter");
RIDAVIZ_PROTOCOL_EXCEPTION_DEFINE(ProtocolUnexpectedState, "Parser is in invalid state");
RIDAVIZ_PROTOCOL_EXCEPTION_DEFINE(ProtocolNoMandatoryChunk, "No mandatory chunk in the stream");
RIDAVIZ_PROTOCOL_EXCEPTION_DEFINE(ProtocolNoMandatoryParameter, "No mandatory parameter in the chunk");
RIDAVIZ_PROTOCOL_EXCEPTION_DEFINE(ProtocolAnswerTooLarge, "Answer exceeds its size limit");

#undef RIDAVIZ_PROTOCOL_EXCEPTION_DEFINE

}  // namespace Protocol
}  // namespace RIDAVIZ
