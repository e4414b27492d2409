#pragma once

#include <algorithm>
#include <string>

#include "ParameterMap.h"

namespace RIDAVIZ {
namespace Protocol {

// A password answer travels as the parameter "SecPasswd" followed by the id of the request it
// answers. Its value is a secret: it never goes to another origin and never reaches the trace.
constexpr char kSecretParameterPrefix[] = "SecPasswd";

inline bool isSecretParameter(const std::string& name) {
  return name.compare(0, sizeof kSecretParameterPrefix - 1, kSecretParameterPrefix) == 0;
}

inline bool holdsSecretParameter(const ParameterMap& parameters) {
  return std::any_of(parameters.begin(), parameters.end(),
                     [](const auto& entry) { return isSecretParameter(entry.first); });
}

}  // namespace Protocol
}  // namespace RIDAVIZ
