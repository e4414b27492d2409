#pragma once

#include <cstdint>
#include <string>

namespace RIDAVIZ {
namespace Client {

// Without a time-out, an exchange during which nothing is received or sent for this many seconds
// ends as one does.
constexpr long kInactivitySeconds = 600;

// The time limits of one exchange, as libcurl takes them (0: not set).
struct ExchangeLimits {
  long timeout = 0;         // CURLOPT_TIMEOUT: the whole exchange, in seconds
  long connectTimeout = 0;  // CURLOPT_CONNECTTIMEOUT: the connection and its handshake
  long lowSpeedLimit = 0;   // CURLOPT_LOW_SPEED_LIMIT: bytes per second ...
  long lowSpeedTime = 0;    // CURLOPT_LOW_SPEED_TIME: ... below which, for this many seconds, it ends

  bool operator==(const ExchangeLimits& other) const {
    return timeout == other.timeout && connectTimeout == other.connectTimeout &&
           lowSpeedLimit == other.lowSpeedLimit && lowSpeedTime == other.lowSpeedTime;
  }
};

// The limits for a time-out of `timeoutSeconds` (-t; 0 when none was given). With one, the whole
// exchange and its connection each get that long. Without one, a slow exchange that makes progress
// is never cut, but one during which less than a byte a second moves for kInactivitySeconds (in
// practice: nothing) ends with libcurl's time-out.
ExchangeLimits exchangeLimits(uint32_t timeoutSeconds);

// "timeout=T connecttimeout=C lowspeedlimit=L lowspeedtime=S", for the trace.
std::string describeExchangeLimits(const ExchangeLimits& limits);

}  // namespace Client
}  // namespace RIDAVIZ
