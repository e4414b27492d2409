#pragma once

#include <ctime>
#include <string>

#include "ParameterMap.h"

namespace RIDAVIZ {
namespace Client {

class CommandLine;

// The request parameters that describe the client's situation, refreshed before every exchange:
// "ClientTimeUtc" always, "-GMTOFF" when -gmtoff was given, and "true" under the hook parameter of
// every option given that has one in the option table ("Silent", "CmdTime").
class ClientHooks {
 public:
  int doPreProcessing(const CommandLine& commandLine);
  int doPostProcessing();

  Protocol::ParameterMap& getParameters() { return _parameters; }
  const Protocol::ParameterMap& getParameters() const { return _parameters; }

 private:
  Protocol::ParameterMap _parameters;
};

// "%Y%m%dT%H%M%S" of a UTC time.
std::string formatClientTimeUtc(std::time_t time);
// Seconds east of GMT for a checked "-gmtoff" value of the form [+|-]HH[:MM]; "-0:30" is -1800.
// Throws CLIException 0x1000018 when a part does not convert.
long gmtOffsetSeconds(const std::string& value, const std::string& optionNames);
// The machine's own offset from GMT at `time`, in seconds (positive east of GMT).
long localGmtOffsetSeconds(std::time_t time);

}  // namespace Client
}  // namespace RIDAVIZ
