#pragma once

#include <cstdint>
#include <string>

namespace RIDAVIZ {
namespace Client {

// What to do with a server certificate that is not trusted yet.
enum CertificatePolicy : int32_t { CP_INTERACTIVE = 0, CP_ACCEPT = 1, CP_REJECT = 2, CP_STORE = 3 };

// Target and credentials of a run.
struct ConnectionInfo {
  std::string address;
  uint32_t port = 0;
  bool secured = true;
  std::string user;
  std::string password;
  int32_t sslPolicy = CP_INTERACTIVE;
  uint32_t timeout = 0;  // seconds; 0 means none given
};

}  // namespace Client
}  // namespace RIDAVIZ
