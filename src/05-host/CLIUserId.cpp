/*
 * Names a user by the Base64 form of the decimal user id (uid 1000 is encoded from the text
 * "1000"), for the real user or any given uid.
 */
#include "CLIUserId.h"

#include <unistd.h>

#include "Base64.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {
namespace Platform {

std::string getCurrentUserId() {
  CLI_TRACE_SCOPE();
  return getUserId(getuid());
}

std::string getUserId(uid_t uid) {
  CLI_TRACE_SCOPE();
  std::string userId = std::to_string(static_cast<unsigned long>(uid));
  CLI_TRACE_DEBUG("UserId: " << userId);
  return Encoding::encodeBase64(userId);
}

}  // namespace Platform
}  // namespace Client
}  // namespace RIDAVIZ
