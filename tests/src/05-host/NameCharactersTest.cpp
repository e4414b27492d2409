/*
 * Tests UTF-8 decoding and the classification of characters in names. decodeUtf8At returns the
 * code point at an offset and its byte length, or -1 with length 1 when no well-formed sequence
 * starts there. The generated range table must be sorted with no overlaps, classifyNameCharacter
 * gives each code point a kind, and hiddenNameReason returns an empty string or a sentence on why
 * a name does not show as itself.
 */
#include "NameCharacters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "UTF8Utils.h"
#include "UnicodeNameTable.h"

namespace Platform = RIDAVIZ::Client::Platform;
using Platform::NameCharacter;

TEST(Utf8, DecodesWellFormedSequencesOnly) {
  const struct {
    std::string bytes;
    int32_t codePoint;
    std::size_t length;
  } cases[] = {
      {"A", 0x41, 1},
      {"\xc3\xa9", 0xe9, 2},
      {"\xe2\x80\xae", 0x202e, 3},
      {"\xef\xbb\xbf", 0xfeff, 3},
      {"\xf0\x9f\x93\xa6", 0x1f4e6, 4},
      {"\xf4\x8f\xbf\xbf", 0x10ffff, 4},
      // No sequence begins here: each is one byte of nothing.
      {"\xff\xbb\xbf", -1, 1},  // FF is no lead, whatever follows
      {"\xf5\x80\x80\x80", -1, 1},
      {"\xc0\xaf", -1, 1},  // overlong "/"
      {"\xc1\xbf", -1, 1},
      {"\xe0\x80\xaf", -1, 1},      // overlong
      {"\xf0\x80\x80\xaf", -1, 1},  // overlong
      {"\xed\xa0\x80", -1, 1},      // a surrogate
      {"\xf4\x90\x80\x80", -1, 1},  // past U+10FFFF
      {"\x80", -1, 1},              // a continuation byte
      {"\xe2\x80", -1, 1},          // cut
      {"\xe2\x28\xa1", -1, 1},      // not continued
  };
  // isValidUtf8 is expected to be true only when the whole case is one well-formed sequence, as
  // each valid case here is a single character.
  for (const auto& c : cases) {
    std::size_t length = 0;
    // Decoding starts at offset 0, and length is an out parameter that is set on failure as well.
    EXPECT_EQ(Platform::decodeUtf8At(c.bytes, 0, length), c.codePoint) << c.bytes;
    EXPECT_EQ(length, c.length) << c.bytes;
    EXPECT_EQ(Platform::isValidUtf8(c.bytes), c.codePoint >= 0 && c.length == c.bytes.size()) << c.bytes;
  }
}

// Each range must start at or after the end of the one before plus one, so the ranges are
// ascending and disjoint. No range may be ordinary, and the last must end at or below U+10FFFF;
// next is one past that end.
TEST(NameCharacters, TheGeneratedTableIsSortedWithoutOverlaps) {
  uint32_t next = 0;
  for (const auto& range : Platform::kNameCharacterRanges) {
    EXPECT_LE(next, range.first);
    EXPECT_LE(range.first, range.last);
    EXPECT_NE(range.kind, NameCharacter::kOrdinary);
    next = range.last + 1;
  }
  EXPECT_LE(next, 0x110000u);
}

// Code points missing from the table, such as 0x1faf8, are ordinary. Variation selectors are
// marks, while controls, format characters, surrogates, private use, noncharacters and tag
// characters are hidden.
TEST(NameCharacters, KindsOfCodePoints) {
  const struct {
    uint32_t codePoint;
    NameCharacter kind;
  } cases[] = {
      {0x41, NameCharacter::kOrdinary},
      {0x5831, NameCharacter::kOrdinary},
      {0x1f4e6, NameCharacter::kOrdinary},
      {0x1faf8, NameCharacter::kOrdinary},  // newer than the table
      {0xfe0f, NameCharacter::kMark},
      {0xe0100, NameCharacter::kMark},  // variation selectors: marks, not hidden
      {0x20, NameCharacter::kBlank},
      {0xa0, NameCharacter::kBlank},
      {0x3000, NameCharacter::kBlank},
      {0x301, NameCharacter::kMark},
      {0x93e, NameCharacter::kMark},
      {0x20dd, NameCharacter::kMark},
      {0x0, NameCharacter::kHidden},
      {0x9b, NameCharacter::kHidden},
      {0xad, NameCharacter::kHidden},
      {0x34f, NameCharacter::kHidden},
      {0x115f, NameCharacter::kHidden},
      {0x1160, NameCharacter::kHidden},
      {0x17b4, NameCharacter::kHidden},
      {0x180b, NameCharacter::kHidden},
      {0x180e, NameCharacter::kHidden},
      {0x200d, NameCharacter::kHidden},
      {0x2028, NameCharacter::kHidden},
      {0x2029, NameCharacter::kHidden},
      {0x2065, NameCharacter::kHidden},
      {0x2800, NameCharacter::kHidden},
      {0x3164, NameCharacter::kHidden},
      {0xd800, NameCharacter::kHidden},
      {0xe000, NameCharacter::kHidden},
      {0xfdd0, NameCharacter::kHidden},
      {0xfdef, NameCharacter::kHidden},
      {0xfeff, NameCharacter::kHidden},
      {0xffa0, NameCharacter::kHidden},
      {0xfff9, NameCharacter::kHidden},
      {0xfffb, NameCharacter::kHidden},
      {0xfffe, NameCharacter::kHidden},
      {0x1fffe, NameCharacter::kHidden},
      {0x10ffff, NameCharacter::kHidden},
      {0xe0001, NameCharacter::kHidden},
      {0xe0041, NameCharacter::kHidden},
      {0xe01f0, NameCharacter::kHidden},
      {0xe0fff, NameCharacter::kHidden},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Platform::classifyNameCharacter(c.codePoint), c.kind) << std::hex << c.codePoint;
  }
}

// Names that are not UTF-8 get no reason here. A hidden character is named as U+ followed by at
// least four upper-case hex digits, and blanks are reported at either end. A single blank counts
// as a beginning blank, and a leading combining mark is also reported, while a mark after a letter
// is fine.
TEST(NameCharacters, ReasonsANameDoesNotShowAsItself) {
  const struct {
    std::string name;
    const char* reason;
  } cases[] = {
      {"report.txt", ""},
      {"Q3 report.txt", ""},
      {"re\u0301sume\u0301", ""},
      {"\xff\xbb\xbf", ""},  // not UTF-8: another check's matter
      {"a\u200bb", "holds U+200B, which does not show as itself"},
      {"x\U000E0041", "holds U+E0041, which does not show as itself"},
      {"a\tb", "holds U+0009, which does not show as itself"},
      {" ", "begins with the blank U+0020"},
      {"\u00a0\u00a0", "begins with the blank U+00A0"},
      {"a ", "ends with the blank U+0020"},
      {"a\u3000", "ends with the blank U+3000"},
      {"\u0301a", "begins with the combining mark U+0301"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Platform::hiddenNameReason(c.name), c.reason) << c.name;
  }
}
