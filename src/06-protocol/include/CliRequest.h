#pragma once

#include <string>

#include "ParameterMap.h"

namespace RIDAVIZ {
namespace Protocol {

// One management command for the server. The driver builds one afresh for every request of its
// request loop, from the command text and the "-syntax" value of its command line model, and the
// transport writes it with writeCliRequest.
struct CliRequest {
  CliRequest(const std::string& commandLine, const std::string& syntax, const ParameterMap& extraIn);

  std::string commandLine;
  std::string syntax;
  std::string syntaxVersion;
  ParameterMap extraIn;
};

}  // namespace Protocol
}  // namespace RIDAVIZ
