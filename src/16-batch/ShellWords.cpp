#include "ShellWords.h"

namespace RIDAVIZ {
namespace Client {

namespace {

bool isBlank(char byte) { return byte == ' ' || byte == '\t'; }

bool escapesInsideDoubleQuotes(char byte) {
  return byte == '$' || byte == '`' || byte == '"' || byte == '\\';
}

}  // namespace

ShellWordsError splitShellWords(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  // A word exists once any of its bytes or quotes was seen, so that '' is an empty word.
  bool inWord = false;
  const std::size_t size = line.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char byte = line[i];
    if (isBlank(byte)) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    if (byte == '#' && !inWord) break;  // a comment, as the shell has it
    inWord = true;
    if (byte == '\\') {
      if (++i == size) return ShellWordsError::TrailingBackslash;
      word.push_back(line[i]);
    } else if (byte == '\'') {
      std::size_t close = line.find('\'', i + 1);
      if (close == std::string::npos) return ShellWordsError::UnterminatedSingleQuote;
      word.append(line, i + 1, close - i - 1);
      i = close;
    } else if (byte == '"') {
      for (++i;; ++i) {
        if (i == size) return ShellWordsError::UnterminatedDoubleQuote;
        if (line[i] == '"') break;
        if (line[i] == '\\' && i + 1 < size && escapesInsideDoubleQuotes(line[i + 1])) ++i;
        word.push_back(line[i]);
      }
    } else {
      word.push_back(byte);
    }
  }
  if (inWord) words.push_back(word);
  return ShellWordsError::None;
}

}  // namespace Client
}  // namespace RIDAVIZ
