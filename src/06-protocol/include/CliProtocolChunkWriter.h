#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "ParameterMap.h"
#include "ProtocolException.h"

// The chunk stream format shared by requests and responses.
//
// One chunk is `NAME SP LENGTH CR LF DATA CR LF`: an ASCII name, one space, the data length in
// bytes as an unsigned decimal number, CR LF, exactly that many data bytes, CR LF. A stream is
// chunks back to back and ends with the HTTP body.
//
// A parameter chunk carries a list of `name=value` lines separated by CR LF (none after the last
// one), in ascending byte-wise order of the names. Names are escaped ("=" and "\" get a leading
// backslash); values are written unchanged, so the first unescaped "=" of a line ends the name.
namespace RIDAVIZ {
namespace Protocol {

// Writes one chunk and flushes the stream. Throws ProtocolInvalidParameter for null data with a
// non-zero length and ProtocolBadStream as soon as the stream is no longer good; bytes written
// before the failure stay written.
void writeChunk(std::ostream& out, const std::string& name, const char* data, size_t length);

// Writes the map as one parameter chunk. A name or value that holds CR LF, or an empty name,
// cannot be read back and is refused with ProtocolInvalidParameter before anything is written.
void writeParameterChunk(std::ostream& out, const std::string& name, const ParameterMap& parameters);

std::string escapeParameterName(const std::string& name);

// Drops each backslash and keeps the byte after it, whatever it is. Throws
// ProtocolCorruptedStream for a backslash as the last byte.
std::string unescapeParameterName(const std::string& escaped);

// Adds every parameter of a list to `parameters`; a later line replaces an earlier value of the
// same name. One CR LF after the last line is accepted. Throws ProtocolCorruptedStream for a line
// without an unescaped "=", an empty line or an empty name.
void parseParameterChunk(const std::string& data, ParameterMap& parameters);

}  // namespace Protocol
}  // namespace RIDAVIZ
