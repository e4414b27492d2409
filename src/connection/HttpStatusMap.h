#pragma once

#include <cstdint>
#include <optional>

namespace RIDAVIZ {
namespace Client {

// The client's own error code for a failing HTTP status, where it has one (403, 404, 405, 500,
// 503, 599); any other failing status is a failed exchange of no particular kind.
std::optional<int32_t> errorCodeOfHttpStatus(long status);

// Whether a status carries the answer in headers instead of a chunk stream: 298 (a secure
// password request) or 299 (an error of the storage system).
bool isArrayErrorStatus(long status);

}  // namespace Client
}  // namespace RIDAVIZ
