#pragma once

#include <string>
#include <vector>

namespace RIDAVIZ {
namespace Client {

// Why a line does not split into words.
enum class ShellWordsError { None, UnterminatedSingleQuote, UnterminatedDoubleQuote, TrailingBackslash };

// Splits one line into words by the POSIX shell's quoting rules and nothing else: blanks (space,
// tab) separate words; a backslash outside quotes keeps the next byte as it is; single quotes keep
// everything up to the closing quote; inside double quotes a backslash keeps only `$`, `` ` ``,
// `"` and `\` and is itself kept before any other byte. An unquoted `#` that begins a word begins
// a comment to the end of the line (`a#b` is one word, `a #b` is `a`). No expansion of any kind
// happens (`$`, `*` and `~` are ordinary bytes). `''` and `""` make an empty word. On an error
// `words` holds what was split so far and must not be used.
ShellWordsError splitShellWords(const std::string& line, std::vector<std::string>& words);

}  // namespace Client
}  // namespace RIDAVIZ
