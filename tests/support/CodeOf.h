#pragma once

#include <cstdint>

#include "CLIException.h"

namespace RIDAVIZ {
namespace Testing {

// Runs `action` and returns the code of the CLIException it throws, or -1 when it throws none.
template <typename Action>
int32_t codeOf(Action action) {
  try {
    action();
  } catch (const Utils::CLIException& e) {
    return e.getCode();
  }
  return -1;
}

}  // namespace Testing
}  // namespace RIDAVIZ
