#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace Client
}  // namespace RIDAVIZ
