/*
 * Percent-encodes and decodes URL components and joins a map of parameters into a query string;
 * encoding is handed to Encoding::percentEncode, which the query builder uses for every key and
 * value.
 */
#include "CLIUrlUtils.h"

#include "CLIException.h"
#include "CLITrace.h"
#include "Hex.h"
#include "PercentEncoding.h"

namespace RIDAVIZ {
namespace Client {

std::string encodeUrlComponent(const std::string& bytes) { return Encoding::percentEncode(bytes); }

std::string buildUrlQuery(const std::map<std::string, std::string>& parameters) {
  std::string query;
  for (const auto& entry : parameters) {
    // Order comes from the map: {b: "x y", a: "1"} gives "?a=1&b=x%20y".
    query += query.empty() ? "?" : "&";
    query += encodeUrlComponent(entry.first);
    query += '=';
    query += encodeUrlComponent(entry.second);
  }
  return query;
}

std::string decodeUrlComponent(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    // A digit past the end, or any character hexDigitValue rejects with a negative value, counts
    // as bad, so a trailing "%4" throws.
    int high = i + 1 < text.size() ? Encoding::hexDigitValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? Encoding::hexDigitValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) CLI_THROW(Utils::ErrorCode::kUnexpected, "Invalid percent escape in " << text);
    bytes += static_cast<char>((high << 4) | low);
    // With the loop's increment this skips the whole escape: "%4a" yields 'J'.
    i += 2;
  }
  return bytes;
}

}  // namespace Client
}  // namespace RIDAVIZ
