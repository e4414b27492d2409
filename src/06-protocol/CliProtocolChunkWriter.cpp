/*
 * Serializes chunks and parameter chunks to an output stream, and parses a parameter chunk's text
 * back into a map. writeParameterChunk validates every entry, then builds one text and hands it to
 * writeChunk. writeChunk checks the stream after the header, the data, the trailer and the flush.
 * Name escaping lets the parser find the first unescaped "=" on each line.
 */
#include "CliProtocolChunkWriter.h"

#include <sstream>

namespace RIDAVIZ {
namespace Protocol {

namespace {

const char* const kModule = "CliProtocolChunkWriter";

void checkStream(const std::ostream& out, const char* step) {
  // good() is false on any of eof, fail or bad, so each of these counts as failure.
  if (!out.good()) PROTOCOL_THROW(ProtocolBadStream, kModule, "Output stream failed after " << step);
}

bool holdsLineEnd(const std::string& text) { return text.find("\r\n") != std::string::npos; }

}  // namespace

void writeChunk(std::ostream& out, const std::string& name, const char* data, size_t length) {
  KELD_SCOPE("CLIProtocol");
  if (data == nullptr && length != 0)
    PROTOCOL_THROW(ProtocolInvalidParameter, kModule, "No data for chunk " << name << " of " << length);

  std::ostringstream header;
  // The header is formatted separately and written with a single insertion.
  header << name << ' ' << length << "\r\n";
  out << header.str();
  checkStream(out, "the header");
  if (length != 0) {
    out.write(data, static_cast<std::streamsize>(length));
    checkStream(out, "the data");
  }
  out.write("\r\n", 2);
  checkStream(out, "the trailer");
  out.flush();
  checkStream(out, "the flush");
}

void writeParameterChunk(std::ostream& out, const std::string& name, const ParameterMap& parameters) {
  KELD_SCOPE("CLIProtocol");
  std::string text;
  for (const auto& entry : parameters) {
    // Checked inside the loop, before writeChunk, so a refused map writes nothing.
    if (entry.first.empty() || holdsLineEnd(entry.first) || holdsLineEnd(entry.second))
      PROTOCOL_THROW(ProtocolInvalidParameter, kModule,
                     "Parameter of chunk " << name << " cannot be written as one line");
    if (!text.empty()) text += "\r\n";
    text += escapeParameterName(entry.first);
    text += '=';
    text += entry.second;
  }
  // An empty map yields a chunk of length 0.
  writeChunk(out, name, text.data(), text.size());
}

std::string escapeParameterName(const std::string& name) {
  std::string escaped;
  escaped.reserve(name.size());
  for (char c : name) {
    if (c == '=' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string unescapeParameterName(const std::string& escaped) {
  std::string name;
  name.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\') {
      if (++i == escaped.size())
        PROTOCOL_THROW(ProtocolCorruptedStream, kModule, "Parameter name ends in a lone backslash");
    }
    name += escaped[i];
  }
  return name;
}

void parseParameterChunk(const std::string& data, ParameterMap& parameters) {
  KELD_SCOPE("CLIProtocol");
  size_t position = 0;
  for (;;) {
    size_t lineEnd = data.find("\r\n", position);
    size_t end = lineEnd == std::string::npos ? data.size() : lineEnd;

    size_t equals = std::string::npos;
    // A backslash skips the next byte. For the line a\=b=1, the escaped "=" is passed over, so the
    // name becomes "a=b" and the value "1".
    for (size_t i = position; i < end; ++i) {
      if (data[i] == '\\') {
        ++i;
      } else if (data[i] == '=') {
        equals = i;
        break;
      }
    }
    // An empty data string has no "=" and throws here too.
    if (equals == std::string::npos || equals == position)
      PROTOCOL_THROW(ProtocolCorruptedStream, kModule,
                     "Parameter line at offset " << position << " has no name");

    std::string name = unescapeParameterName(data.substr(position, equals - position));
    parameters[name] = data.substr(equals + 1, end - equals - 1);

    if (lineEnd == std::string::npos) return;
    position = lineEnd + 2;
    // A CR LF ending the data ends parsing instead of starting an empty line.
    if (position == data.size()) return;
  }
}

}  // namespace Protocol
}  // namespace RIDAVIZ
