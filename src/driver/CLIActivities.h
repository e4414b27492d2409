#pragma once

#include <memory>
#include <string>

#include "CLIConnectionInfo.h"
#include "CLIRequestLoop.h"

namespace RIDAVIZ {
namespace Client {

class CommandLine;
class Console;

// The certificate commands (-certList, -certDel, -certClear, -certImport). True when one ran.
bool handleCertificates(const CommandLine& commandLine);

// Chooses target and credentials, or runs a settings command (-saveUser, -removeUser,
// -removeAllUsers, -default) and returns true with the message for the user in `resultText`.
bool collectConnectionInfo(const CommandLine& commandLine, ConnectionInfo& info, std::string& resultText);

// The connection to the storage system that runs the exchanges of one request.
std::unique_ptr<RequestExecutor> createConnection(const ConnectionInfo& info, const CommandLine& commandLine,
                                                  Console& console);

}  // namespace Client
}  // namespace RIDAVIZ
