#pragma once

#include <cstdint>
#include <string>

namespace RIDAVIZ {
namespace Client {
namespace Platform {

// How a code point may appear in a file name that someone else chose.
enum class NameCharacter : uint8_t {
  kOrdinary,
  // Shows as nothing or as something else (controls, format characters, separators of lines and
  // paragraphs, surrogates, private use, noncharacters, default-ignorable code points other than
  // the variation selectors, the blank braille pattern): never in such a name.
  kHidden,
  kBlank,  // a space separator: inside a name only
  kMark,   // a combining mark: never first, where it would attach to what comes before the name
};

// The kind of `codePoint` by the generated table; unassigned code points are ordinary.
NameCharacter classifyNameCharacter(uint32_t codePoint);

// Why `name` (UTF-8) would not show what it is in a listing, as a phrase to follow "the file
// name": "holds U+200B, which does not show as itself", "begins with a blank"...; empty when it
// shows as itself. Bytes that are not UTF-8 are left to the conversion to a path.
std::string hiddenNameReason(const std::string& name);

}  // namespace Platform
}  // namespace Client
}  // namespace RIDAVIZ
