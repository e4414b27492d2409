/*
 * Builds a CLI request from a command line, a syntax name and extra input parameters, with the
 * syntax version always set to "1".
 */
#include "CliRequest.h"

namespace RIDAVIZ {
namespace Protocol {

CliRequest::CliRequest(const std::string& commandLine, const std::string& syntax, const ParameterMap& extraIn)
    : commandLine(commandLine), syntax(syntax), syntaxVersion("1"), extraIn(extraIn) {}

}  // namespace Protocol
}  // namespace RIDAVIZ
