/*
 * Turns the command's time-out into limits for an exchange. A given time-out sets both the overall
 * and the connect time-out to the same seconds. Without one, only the low-speed pair is set: at
 * least 1 byte per second over kInactivitySeconds. describeExchangeLimits renders all four fields
 * for traces.
 */
#include "ExchangeLimits.h"

namespace RIDAVIZ {
namespace Client {

ExchangeLimits exchangeLimits(uint32_t timeoutSeconds) {
  ExchangeLimits limits;
  if (timeoutSeconds != 0) {
    limits.timeout = static_cast<long>(timeoutSeconds);
    limits.connectTimeout = static_cast<long>(timeoutSeconds);
  } else {
    limits.lowSpeedLimit = 1;
    limits.lowSpeedTime = kInactivitySeconds;
  }
  return limits;
}

std::string describeExchangeLimits(const ExchangeLimits& limits) {
  return "timeout=" + std::to_string(limits.timeout) +
         " connecttimeout=" + std::to_string(limits.connectTimeout) +
         " lowspeedlimit=" + std::to_string(limits.lowSpeedLimit) +
         " lowspeedtime=" + std::to_string(limits.lowSpeedTime);
}

}  // namespace Client
}  // namespace RIDAVIZ
