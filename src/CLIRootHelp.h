#pragma once

#include <string>

namespace RIDAVIZ {
namespace Client {

class CommandLine;

// Answers the help activity locally: the overview of client commands for an empty topic, one
// page for a known topic, "Unknown command: " otherwise.
class RootHelp {
 public:
  explicit RootHelp(const CommandLine& commandLine);
  ~RootHelp();

  void processRequest(const std::string& topic);

 private:
  const CommandLine& _commandLine;
};

}  // namespace Client
}  // namespace RIDAVIZ
