#pragma once

#include <string>
#include <string_view>

namespace RIDAVIZ {
namespace Client {

// Makes text that a server wrote safe to show on a terminal: nothing in it can move the cursor,
// change the title, hide text or make the terminal answer on the program's input. Written as
// "\xHH" (lower-case hexadecimal, as the trace escapes them) are:
//   - every C0 control but TAB and LF, and a CR unless an LF follows it;
//   - DEL;
//   - the C1 controls U+0080 to U+009F in their UTF-8 form (each of the two bytes);
//   - every byte that is not part of valid UTF-8 (overlong forms, surrogates and code points
//     above U+10FFFF included).
// Everything else, printable UTF-8 of any script included, passes unchanged.
//
// Text may arrive in pieces: a CR or a UTF-8 character cut at the end of a piece is held back
// until the next piece tells what it is, so the result never depends on where the pieces were cut.
class TerminalTextFilter {
 public:
  // Appends the safe form of `piece` to `out`, holding back what the next piece decides.
  void filter(std::string_view piece, std::string& out);
  // Appends the safe form of what is held back: the text has ended.
  void finish(std::string& out);

  // The safe form of a whole text.
  static std::string escape(std::string_view text);

 private:
  // Filters `text`; with `final` unset, returns how many bytes at its end are held back.
  static std::size_t _filter(std::string_view text, bool final, std::string& out);

  std::string _held;
};

}  // namespace Client
}  // namespace RIDAVIZ
