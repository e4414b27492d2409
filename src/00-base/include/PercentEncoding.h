#pragma once

#include <string>
#include <string_view>

#include "Hex.h"

namespace Encoding {

// Percent-encoding of RFC 3986: the unreserved characters (letters, digits and "-._~") stay, every
// other byte becomes "%" and two hexadecimal digits of `letters`. With `spaceAsPlus` a blank
// becomes "+", as in an HTML form's encoding.
std::string percentEncode(std::string_view bytes, HexCase letters = HexCase::kUpper,
                          bool spaceAsPlus = false);

}  // namespace Encoding
