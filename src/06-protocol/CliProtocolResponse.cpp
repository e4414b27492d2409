/*
 * Reads a response stream as a BaseStreamReader. It routes DATA chunk bytes to the sink as they
 * arrive and collects EXTRA_OUT, RESULT, CONFIRM and PASSWORD_REQUEST into separate bodies. At
 * endStream the sink is finished first. Then the first present of RESULT, CONFIRM or
 * PASSWORD_REQUEST decides the response kind and fills its fields, and EXTRA_OUT is parsed last.
 * The announced lengths of all parameter chunks together are capped at kMaxParameterBytes.
 */
#include "CliProtocolResponse.h"

#include <algorithm>

#include "CliProtocolChunkWriter.h"
#include "ParseNumber.h"
#include "ProtocolException.h"

namespace RIDAVIZ {
namespace Protocol {

namespace {

const char* const kModule = "CliProtocolResponse";

// A parameter chunk announces its length; room for more than this is made as the data arrives,
// so a false length cannot make the reader allocate what the server never sends.
const size_t kMaxReserve = size_t{64} * 1024;

// Null when absent, which lets callers tell a missing parameter from an empty value.
const std::string* find(const ParameterMap& parameters, const char* name) {
  auto it = parameters.find(name);
  return it == parameters.end() ? nullptr : &it->second;
}

const std::string& mandatory(const ParameterMap& parameters, const char* name, const char* chunk) {
  const std::string* value = find(parameters, name);
  if (!value) PROTOCOL_THROW(ProtocolNoMandatoryParameter, kModule, "No " << name << " in " << chunk);
  return *value;
}

}  // namespace

Response::Response(const DataSink& sink) : _sink(sink) {}

Response::~Response() = default;

// Clears every result of an earlier stream, so one object can read several responses.
void Response::beginStream() {
  KELD_SCOPE("CLIProtocol");
  _current = CurrentChunk::None;
  _parameterBytes = 0;
  _extraOutBody.reset();
  _resultBody.reset();
  _confirmBody.reset();
  _passwordRequestBody.reset();
  _kind = ResponseKind::Result;
  _extraOut.clear();
  _code.reset();
  _description.clear();
  _confirmDescription.clear();
  _validInput.clear();
  _context.clear();
  _passwordRequestId.clear();
  _passwordRequestDescription.clear();
  _passwordConfirmationRequired = false;
  _sink.clearPending();
  BaseStreamReader::beginStream();
}

void Response::endStream() {
  KELD_SCOPE("CLIProtocol");
  // The end of a character cut by the stream's end goes out before any check can fail.
  _sink.finish();
  BaseStreamReader::endStream();

  // When several are present, RESULT wins over CONFIRM, and CONFIRM wins over PASSWORD_REQUEST.
  if (_resultBody) {
    _readResult();
  } else if (_confirmBody) {
    _readConfirm();
  } else if (_passwordRequestBody) {
    _readPasswordRequest();
  } else {
    PROTOCOL_THROW(ProtocolNoMandatoryChunk, kModule, "No RESULT, CONFIRM or PASSWORD_REQUEST");
  }
  // Runs only after the main chunk has been read without throwing.
  if (_extraOutBody) parseParameterChunk(*_extraOutBody, _extraOut);
}

void Response::_readResult() {
  _kind = ResponseKind::Result;
  ParameterMap parameters;
  parseParameterChunk(*_resultBody, parameters);
  const std::string& code = mandatory(parameters, "Code", "RESULT");
  _code = Utils::parseNumber<int>(code);
  // An empty optional from the parse means the text was not a decimal int.
  if (!_code) PROTOCOL_THROW(ProtocolCorruptedStream, kModule, "RESULT Code is not a decimal int: " << code);
  if (const std::string* description = find(parameters, "Description")) _description = *description;
  KELD_TRACE("CLIProtocol", "DEBUG", "RESULT Code " << *_code);
}

void Response::_readConfirm() {
  _kind = ResponseKind::Confirmation;
  ParameterMap parameters;
  parseParameterChunk(*_confirmBody, parameters);
  _confirmDescription = mandatory(parameters, "Description", "CONFIRM");
  if (const std::string* validInput = find(parameters, "ValidInput")) _validInput = *validInput;
  if (const std::string* context = find(parameters, "Context")) _context = *context;
  KELD_TRACE("CLIProtocol", "DEBUG", "CONFIRM, valid input " << _validInput);
}

void Response::_readPasswordRequest() {
  _kind = ResponseKind::SecurePassword;
  ParameterMap parameters;
  parseParameterChunk(*_passwordRequestBody, parameters);
  _passwordRequestId = mandatory(parameters, "SecurePasswordRequestId", "PASSWORD_REQUEST");
  _passwordRequestDescription = mandatory(parameters, "SecurePasswordRequestDescription", "PASSWORD_REQUEST");
  // Only presence counts; the parameter's value is ignored, even when empty.
  _passwordConfirmationRequired = find(parameters, "SecurePasswordRequestConfirmation") != nullptr;
  KELD_TRACE("CLIProtocol", "DEBUG", "PASSWORD_REQUEST " << _passwordRequestId);
}

// Null for None and Data, which have no collected body.
std::optional<std::string>* Response::_bodyOf(CurrentChunk chunk) {
  switch (chunk) {
    case CurrentChunk::ExtraOut:
      return &_extraOutBody;
    case CurrentChunk::Result:
      return &_resultBody;
    case CurrentChunk::Confirm:
      return &_confirmBody;
    case CurrentChunk::PasswordRequest:
      return &_passwordRequestBody;
    case CurrentChunk::None:
    case CurrentChunk::Data:
      break;
  }
  return nullptr;
}

bool Response::onChunkBegin(const std::string& name, int length) {
  KELD_SCOPE("CLIProtocol");
  // DATA is streamed to the sink and does not count against the parameter limit.
  if (name == "DATA") {
    _current = CurrentChunk::Data;
    return true;
  }
  if (name == "EXTRA_OUT") {
    _current = CurrentChunk::ExtraOut;
  } else if (name == "RESULT") {
    _current = CurrentChunk::Result;
  } else if (name == "CONFIRM") {
    _current = CurrentChunk::Confirm;
  } else if (name == "PASSWORD_REQUEST") {
    _current = CurrentChunk::PasswordRequest;
  } else {
    _current = CurrentChunk::None;
    // Unknown chunks are skipped by the base reader, so no data for them reaches onChunkData.
    return false;
  }
  const size_t announced = static_cast<size_t>(std::max(length, 0));
  // Written as a subtraction so the sum cannot overflow. _parameterBytes never exceeds the limit,
  // because it grows only after this check passes. Example: with 100 bytes held, a chunk passes
  // only if it announces at most the limit minus 100.
  if (announced > kMaxParameterBytes - _parameterBytes) {
    PROTOCOL_THROW(ProtocolAnswerTooLarge, kModule,
                   name << " of " << length << " bytes exceeds the " << kMaxParameterBytes
                        << " bytes an answer's parameters may hold (" << _parameterBytes << " held)");
  }
  _parameterBytes += announced;
  std::optional<std::string>& body = *_bodyOf(_current);
  // A repeated chunk name replaces the earlier body, while both lengths stay counted.
  body.emplace();
  // Capacity is reserved only up to kMaxReserve; longer bodies grow as data is appended.
  body->reserve(std::min(static_cast<size_t>(length), kMaxReserve));
  return true;
}

// Called for every piece of data, so it opens no trace scope of its own.
void Response::onChunkData(const char* data, size_t count) {
  if (_current == CurrentChunk::Data) {
    _sink.write(data, count);
    if (_sink.isBad()) PROTOCOL_THROW(ProtocolBadStream, kModule, "Writing DATA failed");
    return;
  }
  std::optional<std::string>* body = _bodyOf(_current);
  if (!body) PROTOCOL_THROW(ProtocolUnexpectedState, kModule, "Data outside a known chunk");
  (*body)->append(data, count);
}

void Response::onChunkEnd() {
  // A chunk that ended with no bytes counts as absent. This way endStream never hands an empty
  // body to parseParameterChunk, which would throw on it.
  for (std::optional<std::string>* body :
       {&_extraOutBody, &_resultBody, &_confirmBody, &_passwordRequestBody})
    if (*body && (*body)->empty()) body->reset();
}

}  // namespace Protocol
}  // namespace RIDAVIZ
