#pragma once

#include <map>
#include <optional>
#include <string>

namespace RIDAVIZ {
namespace Client {

// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks).
std::string encodeBase64(const std::string& bytes);

// The bytes of a Base64 text, or nothing when the text is not canonical Base64: every character
// from the alphabet, the length a multiple of four, "=" only as one or two final padding
// characters, and the unused bits of the last group zero. White space is not skipped.
std::optional<std::string> decodeBase64(const std::string& text);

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
