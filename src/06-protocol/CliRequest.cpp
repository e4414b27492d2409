#include "CliRequest.h"

namespace RIDAVIZ {
namespace Protocol {

// Builds a request from a command, a syntax name and extra parameters, with the syntax version
// fixed at "1".
CliRequest::CliRequest(const std::string& commandText, const std::string& syntaxName,
                       const ParameterMap& parameters)
    : commandLine(commandText), syntax(syntaxName), syntaxVersion("1"), extraIn(parameters) {}

}  // namespace Protocol
}  // namespace RIDAVIZ
