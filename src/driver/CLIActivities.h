#pragma once

#include <memory>
#include <string>

#include "CLIConnectionInfo.h"
#include "CLIRequestLoop.h"

namespace RIDAVIZ {
namespace Client {

class CommandLine;
class Console;

// The connection to the storage system that runs the exchanges of one request.
std::unique_ptr<RequestExecutor> createConnection(const ConnectionInfo& info, const CommandLine& commandLine,
                                                  Console& console);

}  // namespace Client
}  // namespace RIDAVIZ
