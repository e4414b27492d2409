/*
 * Recognizes the label of a file switch parameter: "-mode" gives the label "mode", while an empty
 * argument, one without a leading dash, or a lone "-" is refused.
 */
#include "LabeledOption.h"

#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

const char* const LabeledOption::kSyntax = "-<parameter> <value>";

bool LabeledOption::parse(const std::string& argument) {
  if (argument.empty()) {
    CLI_TRACE_DEBUG("Input parameter is empty");
    return false;
  }
  if (argument[0] != '-') {
    CLI_TRACE_DEBUG("Parameter does not start with '-'");
    return false;
  }
  _label = argument.substr(1);
  if (_label.empty()) {
    CLI_TRACE_DEBUG("Parameter has no informative part");
    return false;
  }
  return true;
}

}  // namespace Client
}  // namespace RIDAVIZ
