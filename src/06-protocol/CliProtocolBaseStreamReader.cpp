/*
 * Parses a stream of length-prefixed chunks that arrives in pieces split at any point. feed runs a
 * state machine of header, then data or skip, then trailer; each step consumes from the piece and
 * returns false when it needs more bytes. Only a partial header or a trailer's CR is carried
 * across pieces in the shared buffer, and scanHeader rescans a held header from its start on every
 * attempt. Subclasses decide per chunk whether its data is delivered.
 */
#include "CliProtocolBaseStreamReader.h"

#include <algorithm>
#include <climits>

#include "ProtocolException.h"

namespace RIDAVIZ {
namespace Protocol {

namespace {

const char* const kModule = "CliProtocolBaseStreamReader";

bool isNameByte(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Scans `NAME SP+ DIGITS CR LF` at the start of the window. Returns the header's size, LF
// included, or 0 when the window ends before the header does. Throws ProtocolCorruptedStream for
// a byte that cannot stand where it stands and for a length beyond int.
size_t scanHeader(const char* window, size_t size, std::string& name, int& length) {
  // Example: for "DATA 5\r\n", Name ends at the space (offset 4) and Length ends at the CR after
  // "5". The LF then returns 8, with name "DATA" and length 5.
  enum class Step { Name, Gap, Length, AfterCr } step = Step::Name;
  size_t nameEnd = 0;
  // Held as long long and checked against INT_MAX after every digit, so the value cannot overflow
  // before the check throws.
  long long value = 0;
  for (size_t i = 0; i < size; ++i) {
    char c = window[i];
    switch (step) {
      case Step::Name:
        if (isNameByte(c)) break;
        // A space at offset 0 would mean an empty name and is refused. Any number of spaces may
        // separate the name from the length.
        if (c != ' ' || i == 0)
          PROTOCOL_THROW(ProtocolCorruptedStream, kModule,
                         "Byte " << static_cast<int>(c & 0xff) << " in a chunk name at offset " << i);
        nameEnd = i;
        step = Step::Gap;
        break;
      case Step::Gap:
        if (c == ' ') break;
        if (!isDigit(c))
          PROTOCOL_THROW(ProtocolCorruptedStream, kModule, "Chunk length expected at offset " << i);
        value = c - '0';
        step = Step::Length;
        break;
      case Step::Length:
        if (isDigit(c)) {
          value = value * 10 + (c - '0');
          if (value > INT_MAX) PROTOCOL_THROW(ProtocolCorruptedStream, kModule, "Chunk length too large");
          break;
        }
        if (c != '\r')
          PROTOCOL_THROW(ProtocolCorruptedStream, kModule,
                         "Byte " << static_cast<int>(c & 0xff) << " in a chunk length at offset " << i);
        step = Step::AfterCr;
        break;
      case Step::AfterCr:
        if (c != '\n') PROTOCOL_THROW(ProtocolCorruptedStream, kModule, "Chunk header CR without LF");
        name.assign(window, nameEnd);
        length = static_cast<int>(value);
        return i + 1;
    }
  }
  // A complete header is at least five bytes, so 0 can only mean incomplete.
  return 0;
}

}  // namespace

BaseStreamReader::BaseStreamReader() = default;

BaseStreamReader::~BaseStreamReader() = default;

void BaseStreamReader::beginStream() {
  KELD_SCOPE("CLIProtocol");
  // Resets the parse state and discards any leftover buffer, so the object can read a new stream.
  if (!_idle) PROTOCOL_THROW(ProtocolUnexpectedState, kModule, "Stream begun twice");
  _state = ParseState::Header;
  _remaining = 0;
  _idle = false;
  _buffer.clear();
}

void BaseStreamReader::endStream() {
  KELD_SCOPE("CLIProtocol");
  if (_idle) PROTOCOL_THROW(ProtocolUnexpectedState, kModule, "Stream ended without being begun");
  // Bytes still held mean the stream stopped inside a header or between a trailer's CR and LF.
  if (!_buffer.empty())
    PROTOCOL_THROW(ProtocolCorruptedStream, kModule,
                   "Stream ends inside a chunk header or trailer, " << _buffer.size() << " bytes left");
  _idle = true;
}

void BaseStreamReader::feed(const char* data, size_t count) {
  KELD_SCOPE("CLIProtocol");
  if (_idle) PROTOCOL_THROW(ProtocolUnexpectedState, kModule, "Data fed outside a stream");
  if (data == nullptr) count = 0;
  // Runs while input or held bytes remain. Each step either advances the state or returns when the
  // piece is used up.
  while (count > 0 || !_buffer.empty()) {
    switch (_state) {
      case ParseState::Header: {
        std::string name;
        int length = 0;
        if (!_headerStep(data, count, name, length)) return;
        KELD_TRACE("CLIProtocol", "DEBUG", "Chunk " << name << " of " << length << " bytes");
        // A zero-length chunk passes straight through the data step, which finds nothing
        // remaining, to its trailer.
        _state = onChunkBegin(name, length) ? ParseState::Data : ParseState::Skip;
        _remaining = static_cast<size_t>(length);
        break;
      }
      case ParseState::Data:
      case ParseState::Skip:
        if (!_passStep(data, count, _state == ParseState::Data)) return;
        _state = ParseState::Trailer;
        break;
      case ParseState::Trailer:
        if (!_trailerStep(data, count)) return;
        onChunkEnd();
        _state = ParseState::Header;
        break;
    }
  }
}

bool BaseStreamReader::_headerStep(const char*& data, size_t& count, std::string& name, int& length) {
  if (_buffer.empty()) {
    // The usual case: the whole header is in this piece and nothing needs copying.
    size_t window = std::min(count, kHeaderWindow);
    size_t used = scanHeader(data, window, name, length);
    if (used == 0) {
      _buffer.assign(data, data + window);
      data += window;
      count -= window;
      return false;
    }
    data += used;
    count -= used;
    return true;
  }

  // The buffer holds the incomplete start of this header; fill the window from the piece.
  size_t held = _buffer.size();
  if (held >= kHeaderWindow)
    PROTOCOL_THROW(ProtocolUnexpectedState, kModule,
                   "Chunk header longer than " << kHeaderWindow << " bytes");
  // Example: with "DAT" held and the piece "A 5\r\nhello", all 10 bytes are taken and the scan
  // returns 8. The piece is then advanced by 8 − 3 = 5, so "hello" remains as data.
  size_t taken = std::min(count, kHeaderWindow - held);
  _buffer.insert(_buffer.end(), data, data + taken);
  size_t used = scanHeader(_buffer.data(), _buffer.size(), name, length);
  if (used == 0) {
    data += taken;
    count -= taken;
    return false;
  }
  // What followed the header stays in the piece.
  data += used - held;
  count -= used - held;
  _buffer.clear();
  return true;
}

bool BaseStreamReader::_passStep(const char*& data, size_t& count, bool deliver) {
  if (!_buffer.empty()) {
    size_t fromBuffer = std::min(_buffer.size(), _remaining);
    if (deliver) onChunkData(_buffer.data(), fromBuffer);
    _buffer.erase(_buffer.begin(), _buffer.begin() + static_cast<std::ptrdiff_t>(fromBuffer));
    _remaining -= fromBuffer;
  }
  // Hands over at most the chunk's remaining bytes; anything after them belongs to the trailer.
  size_t fromInput = std::min(count, _remaining);
  if (fromInput > 0) {
    if (deliver) onChunkData(data, fromInput);
    data += fromInput;
    count -= fromInput;
    _remaining -= fromInput;
  }
  return _remaining == 0;
}

bool BaseStreamReader::_trailerStep(const char*& data, size_t& count) {
  // The buffer holds nothing or the CR of this trailer, already checked.
  if (_buffer.empty()) {
    // The buffer is empty here only when feed's loop saw input, so at least one byte is available.
    if (*data != '\r')
      PROTOCOL_THROW(ProtocolCorruptedStream, kModule, "Chunk trailer does not start with CR");
    ++data;
    --count;
    if (count == 0) {
      // A piece ending right after the CR keeps that CR for the next piece; endStream counts it as
      // leftover.
      _buffer.push_back('\r');
      return false;
    }
  } else if (count == 0) {
    return false;
  }
  if (*data != '\n') PROTOCOL_THROW(ProtocolCorruptedStream, kModule, "Chunk trailer CR without LF");
  ++data;
  --count;
  _buffer.clear();
  return true;
}

bool BaseStreamReader::onChunkBegin(const std::string&, int) { return false; }

void BaseStreamReader::onChunkData(const char*, size_t) {}

void BaseStreamReader::onChunkEnd() {}

}  // namespace Protocol
}  // namespace RIDAVIZ
