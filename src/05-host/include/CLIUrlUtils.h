#pragma once

#include <map>
#include <string>

namespace RIDAVIZ {
namespace Client {

// Percent-encoding of URL pieces: the unreserved characters of RFC 3986 (letters, digits and
// "-._~") stay, every other byte becomes "%" and two upper-case hexadecimal digits.
std::string encodeUrlComponent(const std::string& bytes);

// "" for an empty map, else "?" and key=value for every entry in key order, joined by "&", key and
// value percent-encoded.
std::string buildUrlQuery(const std::map<std::string, std::string>& parameters);

// Undoes the percent-encoding: "%" must be followed by two hexadecimal digits of either case;
// "+" stays "+". Throws CLIException 0x1000002 for a bad escape.
std::string decodeUrlComponent(const std::string& text);

}  // namespace Client
}  // namespace RIDAVIZ
