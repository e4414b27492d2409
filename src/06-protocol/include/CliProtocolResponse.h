#pragma once

#include <optional>
#include <string>

#include "CliProtocolBaseStreamReader.h"
#include "DataSink.h"
#include "ParameterMap.h"

namespace RIDAVIZ {
namespace Protocol {

// What the server answered; numbered like the exchange result of the transport.
enum class ResponseKind : int { Result = 0, Confirmation = 1, SecurePassword = 2 };

// The reader of one response to a management command. "DATA" text goes to the sink while the
// stream is read; "RESULT", "CONFIRM", "PASSWORD_REQUEST" and "EXTRA_OUT" are collected (a later
// chunk of the same name replaces an earlier one, a chunk without data counts as not sent) and
// decoded by endStream, where a result wins over a confirmation, which wins over a password
// request. Other chunks are skipped. The accessors are valid after endStream returned.
//
// The parameters of an answer are held until the end of the stream, so they are bounded: a
// parameter chunk, and all parameter chunks of one stream together, may hold at most
// kMaxParameterBytes; an announced chunk beyond that throws ProtocolAnswerTooLarge at its header,
// before any of its data is kept.
class Response : public BaseStreamReader {
 public:
  static constexpr size_t kMaxParameterBytes = size_t{16} * 1024 * 1024;

  explicit Response(const DataSink& sink);
  ~Response() override;

  void beginStream() override;
  // Throws ProtocolNoMandatoryChunk when none of the three answers came with data,
  // ProtocolNoMandatoryParameter when the answer lacks a mandatory parameter, and
  // ProtocolCorruptedStream for a malformed parameter list or a "Code" that is no decimal int.
  void endStream() override;

  ResponseKind kind() const { return _kind; }
  const ParameterMap& extraOut() const { return _extraOut; }
  const std::optional<int>& code() const { return _code; }
  const std::string& description() const { return _description; }
  const std::string& confirmDescription() const { return _confirmDescription; }
  const std::string& validInput() const { return _validInput; }
  const std::string& context() const { return _context; }
  const std::string& passwordRequestId() const { return _passwordRequestId; }
  const std::string& passwordRequestDescription() const { return _passwordRequestDescription; }
  bool passwordConfirmationRequired() const { return _passwordConfirmationRequired; }

 protected:
  bool onChunkBegin(const std::string& name, int length) override;
  void onChunkData(const char* data, size_t count) override;
  void onChunkEnd() override;

 private:
  enum class CurrentChunk { None = 0, ExtraOut = 1, Result = 2, Confirm = 3, PasswordRequest = 4, Data = 5 };

  std::optional<std::string>* _bodyOf(CurrentChunk chunk);
  void _readResult();
  void _readConfirm();
  void _readPasswordRequest();

  DataSink _sink;
  CurrentChunk _current = CurrentChunk::None;
  size_t _parameterBytes = 0;
  std::optional<std::string> _extraOutBody;
  std::optional<std::string> _resultBody;
  std::optional<std::string> _confirmBody;
  std::optional<std::string> _passwordRequestBody;

  ResponseKind _kind = ResponseKind::Result;
  ParameterMap _extraOut;
  std::optional<int> _code;
  std::string _description;
  std::string _confirmDescription;
  std::string _validInput;
  std::string _context;
  std::string _passwordRequestId;
  std::string _passwordRequestDescription;
  bool _passwordConfirmationRequired = false;
};

}  // namespace Protocol
}  // namespace RIDAVIZ
