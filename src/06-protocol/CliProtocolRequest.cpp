/*
 * Writes a CLI request as a COMMAND_LINE parameter chunk holding the command, syntax name and
 * syntax version. An EXTRA_IN chunk follows only when extra parameters exist.
 */
#include "CliProtocolRequest.h"

#include "CliProtocolChunkWriter.h"
#include "ProtocolException.h"

namespace RIDAVIZ {
namespace Protocol {

namespace {
const char* const kModule = "CliProtocolRequest";
}  // namespace

void writeCliRequest(const std::string& commandLine, const ParameterMap& extraIn, std::ostream& out,
                     const std::string& syntax, const std::string& syntaxVersion) {
  KELD_SCOPE("CLIProtocol");
  // Checked before anything is written, so an invalid request leaves the stream untouched.
  if (commandLine.empty() || syntax.empty() || syntaxVersion.empty())
    PROTOCOL_THROW(ProtocolInvalidParameter, kModule,
                   "Request needs a command, a syntax and a syntax version");

  ParameterMap command;
  command["CMD"] = commandLine;
  command["SYNTAX"] = syntax;
  command["SYNTAXVER"] = syntaxVersion;
  writeParameterChunk(out, "COMMAND_LINE", command);
  if (!extraIn.empty()) writeParameterChunk(out, "EXTRA_IN", extraIn);
}

// Forwards the request's fields; in the other overload the stream comes before the syntax
// arguments.
void writeCliRequest(const CliRequest& request, std::ostream& out) {
  writeCliRequest(request.commandLine, request.extraIn, out, request.syntax, request.syntaxVersion);
}

}  // namespace Protocol
}  // namespace RIDAVIZ
