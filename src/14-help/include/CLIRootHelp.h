#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

namespace RIDAVIZ {
namespace Client {

class BaseCommandHelp;
class CommandLine;

// Answers the help activity locally: the overview of client commands for an empty topic, one
// page for a known topic, "Unknown command: " otherwise.
class RootHelp {
 public:
  // The command line is not owned and must outlive the root help and its pages.
  explicit RootHelp(const CommandLine& commandLine);
  ~RootHelp();

  RootHelp(const RootHelp&) = delete;
  RootHelp& operator=(const RootHelp&) = delete;

  // Prints the answer to standard output. Topics match page names without regard to case and
  // never by abbreviation. An unknown topic is not an error.
  void processRequest(const std::string& topic);

 private:
  void _printPage(const BaseCommandHelp& page) const;
  void _printOverview() const;

  // The pages in overview order.
  std::vector<boost::shared_ptr<BaseCommandHelp>> _pages;
};

}  // namespace Client
}  // namespace RIDAVIZ
