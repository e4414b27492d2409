#pragma once

#include <cstddef>
#include <cstdint>

namespace RIDAVIZ {
namespace Utils {

// Fixed message text of an error code; "Unknown error code" for a code outside the table.
// The result is a static string and never null.
const char* getErrorMessage(int32_t code);

struct ErrorMessageEntry {
  int32_t code;
  const char* message;
};

// The whole table, for tests and for anything that lists the codes.
const ErrorMessageEntry* errorMessageTable(std::size_t* count);

}  // namespace Utils
}  // namespace RIDAVIZ
