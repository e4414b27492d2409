#include "HttpStatusMap.h"

#include "ErrorCodes.h"

namespace RIDAVIZ {
namespace Client {

std::optional<int32_t> errorCodeOfHttpStatus(long status) {
  switch (status) {
    case 403:
      return Utils::ErrorCode::kAccessDenied;
    case 404:
      return Utils::ErrorCode::kObjectNotFound;
    case 405:
      return Utils::ErrorCode::kMethodNotAllowed;
    case 500:
      return Utils::ErrorCode::kServerInternalError;
    case 503:
      return Utils::ErrorCode::kServerUnavailable;
    case 599:
      return Utils::ErrorCode::kFileExists;
    default:
      return std::nullopt;
  }
}

bool isArrayErrorStatus(long status) {
  return status == kPasswordRequestStatus || status == kStorageErrorStatus;
}

}  // namespace Client
}  // namespace RIDAVIZ
