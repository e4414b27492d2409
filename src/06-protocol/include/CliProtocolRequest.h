#pragma once

#include <ostream>
#include <string>

#include "CliRequest.h"
#include "ParameterMap.h"

namespace RIDAVIZ {
namespace Protocol {

// Writes the request stream: a "COMMAND_LINE" chunk with "CMD", "SYNTAX" and "SYNTAXVER", then,
// only when `extraIn` has entries, an "EXTRA_IN" chunk with all of them. Throws
// ProtocolInvalidParameter when the command text, the syntax or its version is empty, and the
// failures of writeParameterChunk.
void writeCliRequest(const std::string& commandLine, const ParameterMap& extraIn, std::ostream& out,
                     const std::string& syntax, const std::string& syntaxVersion);

void writeCliRequest(const CliRequest& request, std::ostream& out);

}  // namespace Protocol
}  // namespace RIDAVIZ
