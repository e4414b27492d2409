#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <type_traits>

namespace RIDAVIZ {
namespace Utils {

// The signed integer a whole text spells in decimal, or nothing. The text is an optional "+" or
// "-" and at least one digit, nothing else (no blank, no base prefix, no exponent); a value out of
// the type's range is no number. The hours and minutes of -gmtoff and the server's result code
// are read by these rules; -port and -timeout keep their own conversions, whose accepted texts
// saved scripts rely on.
template <typename T>
std::optional<T> parseNumber(const std::string& text) {
  static_assert(std::is_integral<T>::value && std::is_signed<T>::value, "signed integers only");
  const char* first = text.data();
  const char* const last = first + text.size();
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return std::nullopt;
  }
  T value{};
  std::from_chars_result result = std::from_chars(first, last, value);
  if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
  return value;
}

}  // namespace Utils
}  // namespace RIDAVIZ
