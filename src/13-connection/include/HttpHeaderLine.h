#pragma once

#include <optional>
#include <string>

namespace RIDAVIZ {
namespace Client {

// One response header as the server sent it: the name exactly as written (blanks before the colon
// stay part of it) and the value without surrounding blanks, tabs, CR and LF.
struct HeaderLine {
  std::string name;
  std::string value;
};

// A header line as libcurl delivers it (with its line end; the text counts up to its first NUL).
// Nothing for a line without a colon, with the colon first, or with nothing after the colon: the
// status line, the empty line that ends the headers, and damaged lines.
std::optional<HeaderLine> parseHeaderLine(const char* data, std::size_t size);

// Header names compare without regard to ASCII letter case (HTTP/1.1 and HTTP/2 spell them
// differently); the key under which a name is kept and looked up.
std::string headerKey(const std::string& name);

}  // namespace Client
}  // namespace RIDAVIZ
