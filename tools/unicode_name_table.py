#!/usr/bin/python3
"""Writes src/05-host/UnicodeNameTable.h: the code points a file name chosen by a server
may not hold, or may not begin or end with, as sorted ranges.

usage: tools/unicode_name_table.py [--check]

The general categories come from the Unicode Character Database that this Python ships
(unicodedata); the header names its version. Default_Ignorable_Code_Point is a derived property
that unicodedata does not carry: its ranges are written below from the standard's
DerivedCoreProperties.txt. --check only compares the committed header with what would be written
(exit status 1 when they differ).
"""

import os
import sys
import unicodedata

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "05-host", "UnicodeNameTable.h")

# Default_Ignorable_Code_Point (DerivedCoreProperties.txt), as one list of ranges.
DEFAULT_IGNORABLE = [
    (0x00AD, 0x00AD), (0x034F, 0x034F), (0x061C, 0x061C), (0x115F, 0x1160), (0x17B4, 0x17B5),
    (0x180B, 0x180F), (0x200B, 0x200F), (0x202A, 0x202E), (0x2060, 0x206F), (0x3164, 0x3164),
    (0xFE00, 0xFE0F), (0xFEFF, 0xFEFF), (0xFFA0, 0xFFA0), (0xFFF0, 0xFFF8), (0x1BCA0, 0x1BCA3),
    (0x1D173, 0x1D17A), (0xE0000, 0xE0FFF),
]
# The variation selectors choose a glyph of the character before them (an emoji's colour form):
# they are part of ordinary names.
VARIATION_SELECTORS = [(0xFE00, 0xFE0F), (0xE0100, 0xE01EF)]
# Shown as nothing, although its category says it is a symbol.
BLANK_SYMBOLS = [0x2800]
HIDDEN_CATEGORIES = {"Cc", "Cf", "Cs", "Co", "Zl", "Zp"}
MARK_CATEGORIES = {"Mn", "Mc", "Me"}

HIDDEN, BLANK, MARK = "kHidden", "kBlank", "kMark"


def in_ranges(code_point, ranges):
    return any(first <= code_point <= last for first, last in ranges)


def is_noncharacter(code_point):
    return 0xFDD0 <= code_point <= 0xFDEF or (code_point & 0xFFFE) == 0xFFFE


def kind_of(code_point):
    category = unicodedata.category(chr(code_point))
    if (category in HIDDEN_CATEGORIES or is_noncharacter(code_point) or code_point in BLANK_SYMBOLS
            or (in_ranges(code_point, DEFAULT_IGNORABLE) and not in_ranges(code_point, VARIATION_SELECTORS))):
        return HIDDEN
    if category == "Zs":
        return BLANK
    if category in MARK_CATEGORIES:
        return MARK
    return None


def ranges():
    result = []
    for code_point in range(0x110000):
        kind = kind_of(code_point)
        if kind is None:
            continue
        if result and result[-1][2] == kind and result[-1][1] == code_point - 1:
            result[-1][1] = code_point
        else:
            result.append([code_point, code_point, kind])
    return result


def header_text():
    lines = [
        "// Written by tools/unicode_name_table.py from the Unicode Character Database "
        + unicodedata.unidata_version + "; do not edit.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "#include \"NameCharacters.h\"",
        "",
        "namespace RIDAVIZ {",
        "namespace Client {",
        "namespace Platform {",
        "",
        "struct NameCharacterRange {",
        "  uint32_t first;",
        "  uint32_t last;",
        "  NameCharacter kind;",
        "};",
        "",
        "constexpr const char kNameTableUnicodeVersion[] = \"" + unicodedata.unidata_version + "\";",
        "",
        "// Sorted, without overlaps; code points in no range are ordinary.",
        "// clang-format off",
        "constexpr NameCharacterRange kNameCharacterRanges[] = {",
    ]
    for first, last, kind in ranges():
        lines.append("    {0x%X, 0x%X, NameCharacter::%s}," % (first, last, kind))
    lines += [
        "};",
        "// clang-format on",
        "",
        "}  // namespace Platform",
        "}  // namespace Client",
        "}  // namespace RIDAVIZ",
        "",
    ]
    return "\n".join(lines)


def main(arguments):
    if arguments not in ([], ["--check"]):
        sys.stderr.write(__doc__)
        return 2
    text = header_text()
    if arguments == ["--check"]:
        with open(HEADER, encoding="utf-8") as committed:
            if committed.read() != text:
                sys.stderr.write("%s differs from the table of Unicode %s\n" % (HEADER, unicodedata.unidata_version))
                return 1
        return 0
    with open(HEADER, "w", encoding="utf-8") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
