#pragma once

#include <cstdint>
#include <optional>

namespace RIDAVIZ {
namespace Client {

// The client's own error code for a failing HTTP status, where it has one (403, 404, 405, 500,
// 503, 599); any other failing status is a failed exchange of no particular kind.
std::optional<int32_t> errorCodeOfHttpStatus(long status);

// The statuses that carry the answer in headers instead of a chunk stream (an "array error"): a
// secure password request, and an error of the storage system.
constexpr long kPasswordRequestStatus = 298;
constexpr long kStorageErrorStatus = 299;

// Whether a status is one of the two.
bool isArrayErrorStatus(long status);

}  // namespace Client
}  // namespace RIDAVIZ
