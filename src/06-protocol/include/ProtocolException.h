#pragma once

#include <stdexcept>
#include <string>

#include "KeldTracer.h"

namespace RIDAVIZ {
namespace Protocol {

// The failures of the wire protocol. They never reach the user: the transport catches them and
// throws a CLIException in their place. Each subclass has a fixed code and message and is built
// from the place it was raised (source line and module name) only.
class ProtocolException : public std::runtime_error {
 public:
  ProtocolException(int line, const std::string& module, int code, const std::string& message);
  ~ProtocolException() override;

  int getLine() const { return _line; }
  const std::string& getModule() const { return _module; }
  int getCode() const { return _code; }
  const std::string& getMessage() const { return _message; }

 private:
  int _line;
  std::string _module;
  int _code;
  std::string _message;
};

// `Name` declares a class, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define RIDAVIZ_PROTOCOL_EXCEPTION(Name, code) \
  class Name : public ProtocolException {      \
   public:                                     \
    static constexpr int kCode = code;         \
    static const char* const kMessage;         \
    Name(int line, const std::string& module); \
    ~Name() override;                          \
  }
// NOLINTEND(bugprone-macro-parentheses)

RIDAVIZ_PROTOCOL_EXCEPTION(ProtocolBadStream, 0x8001);
RIDAVIZ_PROTOCOL_EXCEPTION(ProtocolCorruptedStream, 0x8002);
RIDAVIZ_PROTOCOL_EXCEPTION(ProtocolInvalidParameter, 0x8003);
RIDAVIZ_PROTOCOL_EXCEPTION(ProtocolUnexpectedState, 0x8004);
// 0x8005 is not used.
RIDAVIZ_PROTOCOL_EXCEPTION(ProtocolNoMandatoryChunk, 0x8006);
RIDAVIZ_PROTOCOL_EXCEPTION(ProtocolNoMandatoryParameter, 0x8007);
// An answer larger than the reader keeps: refused as malformed, before its data is held.
RIDAVIZ_PROTOCOL_EXCEPTION(ProtocolAnswerTooLarge, 0x8008);

#undef RIDAVIZ_PROTOCOL_EXCEPTION

}  // namespace Protocol
}  // namespace RIDAVIZ

// Raises a protocol failure at this line of `module` (a string naming the module), after
// writing its cause to the trace at level ERROR.
// `cause` is a chain of stream insertions ("text" << value), which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define PROTOCOL_THROW(Type, module, cause)                                                   \
  do {                                                                                        \
    KELD_TRACE("CLIProtocol", "ERROR", cause << ": " << ::RIDAVIZ::Protocol::Type::kMessage); \
    throw ::RIDAVIZ::Protocol::Type(__LINE__, module);                                        \
  } while (0)
// NOLINTEND(bugprone-macro-parentheses)
