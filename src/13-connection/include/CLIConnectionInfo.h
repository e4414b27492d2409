#pragma once

#include <cstdint>
#include <string>

namespace RIDAVIZ {
namespace Client {

class CommandLine;
class Console;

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

// Chooses target and credentials from the options, the saved default target and the saved
// credentials, asking for a hidden password on `console` with -securePassword; or runs a settings
// command (-saveUser, -removeUser, -removeAllUsers, -default) and returns true with the message
// for the user in `resultText`. False when the info is ready for a request, or when the run needs
// none (then the saved settings are not opened). Throws CLIException (0x1000018 for bad values).
bool collectConnectionInfo(const CommandLine& commandLine, ConnectionInfo& info, std::string& resultText,
                           Console& console);

}  // namespace Client
}  // namespace RIDAVIZ
