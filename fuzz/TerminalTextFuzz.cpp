// Takes arbitrary bytes as server text on its way to a terminal. What the filter writes must hold
// nothing a terminal obeys: no C0 control but TAB, LF and CR before LF, no DEL, no ESC, no C1
// control in UTF-8 (C2 80 to C2 9F). Filtering the result again must change nothing (so no byte
// is left that a second pass would escape: no C1 byte outside a valid character either), and the
// text cut at any point into two pieces must give what the whole text gives.

#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "TerminalTextFilter.h"

using RIDAVIZ::Client::TerminalTextFilter;
using RIDAVIZ::Fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where the rest is cut.
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string whole = TerminalTextFilter::escape(text);

  for (std::size_t i = 0; i < whole.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(whole[i]);
    check(byte != 0x1B && byte != 0x7F);
    check(!(byte == 0xC2 && i + 1 < whole.size() && static_cast<unsigned char>(whole[i + 1]) <= 0x9F));
    if (byte < 0x20) {
      check(byte == '\t' || byte == '\n' || (byte == '\r' && i + 1 < whole.size() && whole[i + 1] == '\n'));
    }
  }
  check(TerminalTextFilter::escape(whole) == whole);

  const std::size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);
  TerminalTextFilter filter;
  std::string pieces;
  filter.filter(std::string_view(text).substr(0, cut), pieces);
  filter.filter(std::string_view(text).substr(cut), pieces);
  filter.finish(pieces);
  check(pieces == whole);
  return 0;
}
