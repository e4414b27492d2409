#pragma once

#include <map>
#include <string>

namespace RIDAVIZ {
namespace Protocol {

// Name to value, both UTF-8, ordered by byte-wise comparison of the names.
using ParameterMap = std::map<std::string, std::string>;

}  // namespace Protocol
}  // namespace RIDAVIZ
