#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace RIDAVIZ {
namespace Utils {

// The one failure type of the client. The code selects the text the user sees
// (getErrorMessage); `message` only reaches the trace, and the two details are
// carried along but never displayed.
class CLIException : public std::runtime_error {
 public:
  CLIException(const std::string& message, int32_t code, const std::string& detail1 = std::string(),
               const std::string& detail2 = std::string());
  ~CLIException() override;

  int32_t getCode() const { return code; }
  const std::string& getMessage() const { return message; }
  const std::string& getDetail1() const { return detail1; }
  const std::string& getDetail2() const { return detail2; }

  // One sentence for the user beside the failure text (on standard error, or a batch record's
  // "detail"): why the command failed, or what it may have left behind. Empty when the code says
  // it all.
  const std::string& getReason() const { return reason; }
  CLIException& setReason(const std::string& text) {
    reason = text;
    return *this;
  }

 private:
  int32_t code;
  std::string message;
  std::string detail1;
  std::string detail2;
  std::string reason;
};

// Lower-case hexadecimal with "0x", the form every code takes in text.
std::string formatErrorCode(int32_t code);

}  // namespace Utils
}  // namespace RIDAVIZ
