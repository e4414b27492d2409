#include "HttpHeaderLine.h"

#include <cstring>

namespace RIDAVIZ {
namespace Client {

std::optional<HeaderLine> parseHeaderLine(const char* data, std::size_t size) {
  const std::string line(data, strnlen(data, size));
  const std::string::size_type colon = line.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == line.size()) return std::nullopt;
  const char* const blanks = " \t\r\n";
  HeaderLine header;
  header.name = line.substr(0, colon);
  const std::string::size_type first = line.find_first_not_of(blanks, colon + 1);
  if (first != std::string::npos)
    header.value = line.substr(first, line.find_last_not_of(blanks) - first + 1);
  return header;
}

std::string headerKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace Client
}  // namespace RIDAVIZ
