#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace RIDAVIZ {
namespace Client {

// The outcome of one command of a batch.
struct BatchRecord {
  std::size_t line = 0;  // the 1-based physical line
  std::string command;   // the line as written
  int32_t code = 0;
  std::string result;  // the result text, or the failure text a run would print
  std::string data;    // the answer's DATA text
  int status = 0;      // the exit status a separate run would have had
  std::string detail;  // why it failed or what it may have left, or empty
  // -cmdTime: the command's time as the server gave it ("cmd_time"); empty when not asked for.
  bool cmdTimeAsked = false;
  std::string cmdTime;
};

// The record as one JSON object on one line (ending with LF), with the keys "line", "command",
// "code", "code_hex" (lower-case 0x form), "result", "data" and "status", then "cmd_time" when
// asked for (seconds as a number; null when the server gave no number), then "detail" when the
// record has one. Bytes that are not UTF-8 become U+FFFD, and the C1 controls U+0080 to U+009F
// are escaped (\u0080), so that a terminal showing the line never receives one.
std::string batchJsonLine(const BatchRecord& record);

// The verdict of --check on one line of a batch.
struct BatchVerdict {
  enum Kind { Run, Skip, Refused };
  std::size_t line = 0;  // the 1-based physical line
  std::string command;   // the line as written
  Kind kind = Run;
  std::vector<std::string> words;  // Run: the command start and its qualifiers, as they would go
  int32_t code = 0;                // Refused: the code the batch would give the line
  std::string result;              // Refused: that code's text
  int status = 0;                  // the exit status the line would have (0 unless refused)
  std::string detail;              // Refused: why
};

// The verdict as one JSON object on one line (ending with LF): "line", "command", "verdict"
// ("run", "skip" or "refused"), "words" for a line that would run, "code", "code_hex" and
// "status", then "result" and "detail" for a refused line. Bytes and C1 controls as in
// batchJsonLine.
std::string batchVerdictJsonLine(const BatchVerdict& verdict);

}  // namespace Client
}  // namespace RIDAVIZ
