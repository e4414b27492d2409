#pragma once

#include <string>

#include "ParameterMap.h"

namespace RIDAVIZ {
namespace Client {

// The outcome of one exchange with the storage system: a final result, a confirmation question
// or a secure password request. Fields of the other kinds stay empty.
struct ExecResult {
  // A fixed underlying type makes every int a defined value of it; the request loop refuses a
  // kind outside the three as a failed exchange.
  enum Kind : int { Result = 0, Confirmation = 1, SecurePassword = 2 };

  static ExecResult makeResult(const Protocol::ParameterMap& properties, int code, const std::string& text) {
    ExecResult result(Result, properties);
    result.code = code;
    result.text = text;
    return result;
  }
  static ExecResult makeConfirmation(const Protocol::ParameterMap& properties, const std::string& prompt,
                                     const std::string& answers, const std::string& context) {
    ExecResult result(Confirmation, properties);
    result.prompt = prompt;
    result.answers = answers;
    result.context = context;
    return result;
  }
  static ExecResult makeSecurePassword(const Protocol::ParameterMap& properties,
                                       const std::string& parameterName, const std::string& message,
                                       bool confirm) {
    ExecResult result(SecurePassword, properties);
    result.parameterName = parameterName;
    result.message = message;
    result.confirm = confirm;
    return result;
  }

  Kind kind = Result;
  Protocol::ParameterMap properties;
  int code = 0;
  std::string text;
  std::string prompt;
  std::string answers;
  std::string context;
  std::string parameterName;
  std::string message;
  bool confirm = false;

 private:
  ExecResult(Kind resultKind, const Protocol::ParameterMap& resultProperties)
      : kind(resultKind), properties(resultProperties) {}
};

}  // namespace Client
}  // namespace RIDAVIZ
