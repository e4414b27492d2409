/*
 * Judges whether a UTF-8 file name would show what it is in a listing. Each code point is
 * classified by a binary search over the sorted kNameCharacterRanges table, and hiddenNameReason
 * applies the rules of the kinds: a hidden character anywhere, a mark first, or a blank at either
 * end gives a phrase naming it.
 */
#include "NameCharacters.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "UTF8Utils.h"
#include "UnicodeNameTable.h"

namespace RIDAVIZ {
namespace Client {
namespace Platform {

namespace {

// "%04X" pads to at least four digits: 0x200B gives "U+200B", 0x1F600 gives "U+1F600"; 16 bytes
// hold the longest form.
std::string codePointText(uint32_t codePoint) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(codePoint));
  return text;
}

}  // namespace

NameCharacter classifyNameCharacter(uint32_t codePoint) {
  const auto* end = std::end(kNameCharacterRanges);
  // Needs the ranges sorted by first and not overlapping: upper_bound finds the first range
  // starting after the code point, so only the one before it can hold it.
  const auto* range =
      std::upper_bound(std::begin(kNameCharacterRanges), end, codePoint,
                       [](uint32_t value, const NameCharacterRange& r) { return value < r.first; });
  // Below the first range, nothing can contain the code point.
  if (range == std::begin(kNameCharacterRanges)) return NameCharacter::kOrdinary;
  --range;
  return codePoint <= range->last ? range->kind : NameCharacter::kOrdinary;
}

std::string hiddenNameReason(const std::string& name) {
  std::vector<uint32_t> codePoints;
  for (std::size_t at = 0, length = 1; at < name.size(); at += length) {
    const int32_t codePoint = decodeUtf8At(name, at, length);
    // Bytes that start no valid sequence are skipped one at a time (length is left at 1).
    if (codePoint < 0) continue;
    const auto value = static_cast<uint32_t>(codePoint);
    // Checked on every code point before the ends are looked at, so a hidden character anywhere is
    // reported first.
    if (classifyNameCharacter(value) == NameCharacter::kHidden)
      return "holds " + codePointText(value) + ", which does not show as itself";
    codePoints.push_back(value);
  }
  // An empty name, or one with no valid UTF-8, has no reason.
  if (codePoints.empty()) return std::string();
  const NameCharacter first = classifyNameCharacter(codePoints.front());
  if (first == NameCharacter::kMark)
    return "begins with the combining mark " + codePointText(codePoints.front());
  if (first == NameCharacter::kBlank) return "begins with the blank " + codePointText(codePoints.front());
  if (classifyNameCharacter(codePoints.back()) == NameCharacter::kBlank)
    return "ends with the blank " + codePointText(codePoints.back());
  return std::string();
}

}  // namespace Platform
}  // namespace Client
}  // namespace RIDAVIZ
