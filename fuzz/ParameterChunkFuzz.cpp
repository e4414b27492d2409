// Parses arbitrary bytes as a parameter list. Any exception other than a ProtocolException is a
// finding. A list that parses is written back as a chunk and must parse to the same map.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "CliProtocolChunkWriter.h"
#include "FuzzCheck.h"
#include "ProtocolException.h"

using namespace RIDAVIZ::Protocol;
using RIDAVIZ::Fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string list(reinterpret_cast<const char*>(data), size);
  ParameterMap parameters;
  try {
    parseParameterChunk(list, parameters);
  } catch (const ProtocolException& e) {
    check(e.getCode() == ProtocolCorruptedStream::kCode);
    return 0;
  }
  check(!parameters.empty());

  std::ostringstream out;
  try {
    writeParameterChunk(out, "P", parameters);
  } catch (const ProtocolInvalidParameter&) {
    // Only a name can hold CR LF here (an escaped LF after a CR); values end at CR LF.
    bool lineEndInName = false;
    for (const auto& entry : parameters) lineEndInName |= entry.first.find("\r\n") != std::string::npos;
    check(lineEndInName);
    return 0;
  }
  std::string chunk = out.str();
  size_t headerEnd = chunk.find("\r\n");
  check(headerEnd != std::string::npos);
  size_t length = std::stoul(chunk.substr(2, headerEnd - 2));
  check(chunk.compare(0, 2, "P ") == 0 && chunk.size() == headerEnd + 2 + length + 2);
  check(chunk.compare(chunk.size() - 2, 2, "\r\n") == 0);

  ParameterMap again;
  parseParameterChunk(chunk.substr(headerEnd + 2, length), again);
  check(again == parameters);
  return 0;
}
