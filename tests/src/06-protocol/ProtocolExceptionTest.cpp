/*
 * Throws each ProtocolException kind through a std::function and catches it as std::runtime_error.
 * Each must also be a ProtocolException whose code, message, what() text, line and module match
 * its case.
 */
#include "ProtocolException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace RIDAVIZ::Protocol;

namespace {

// The throwing call, plus the code and message expected of it.
struct ExceptionCase {
  std::function<void()> raise;
  int code;
  const char* message;
};

TEST(ProtocolException, EachKindCarriesItsCodeMessageAndPlace) {
  const ExceptionCase cases[] = {
      {[] { throw ProtocolBadStream(11, "M"); }, 0x8001, "Stream is marked as bad"},
      {[] { throw ProtocolCorruptedStream(11, "M"); }, 0x8002, "Stream data is corrupted"},
      {[] { throw ProtocolInvalidParameter(11, "M"); }, 0x8003, "Invalid parameter"},
      {[] { throw ProtocolUnexpectedState(11, "M"); }, 0x8004, "Parser is in invalid state"},
      {[] { throw ProtocolNoMandatoryChunk(11, "M"); }, 0x8006, "No mandatory chunk in the stream"},
      {[] { throw ProtocolNoMandatoryParameter(11, "M"); }, 0x8007, "No mandatory parameter in the chunk"},
      {[] { throw ProtocolAnswerTooLarge(11, "M"); }, 0x8008, "Answer exceeds its size limit"},
  };
  for (const ExceptionCase& c : cases) {
    try {
      c.raise();
      FAIL() << "nothing thrown for " << c.message;
    } catch (const std::runtime_error& error) {
      // A successful cast shows each kind is both a runtime_error and a ProtocolException. what()
      // must equal getMessage, and the 11 and "M" given to the constructor come back as line and
      // module.
      const auto* protocol = dynamic_cast<const ProtocolException*>(&error);
      ASSERT_NE(protocol, nullptr) << c.message;
      EXPECT_EQ(protocol->getCode(), c.code);
      EXPECT_EQ(protocol->getMessage(), c.message);
      EXPECT_STREQ(error.what(), c.message);
      EXPECT_EQ(protocol->getLine(), 11);
      EXPECT_EQ(protocol->getModule(), "M");
    }
  }
}

}  // namespace
