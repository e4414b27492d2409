#include "CLIClientHooks.h"

#include <optional>

#include "CLICommandLine.h"
#include "CLIException.h"
#include "CLITrace.h"
#include "ParseNumber.h"

namespace RIDAVIZ {
namespace Client {

std::string formatClientTimeUtc(std::time_t time) {
  struct tm parts;
  gmtime_r(&time, &parts);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%S", &parts);
  return buffer;
}

long localGmtOffsetSeconds(std::time_t time) {
  // The offset the time zone rules give for that instant, daylight saving time included.
  struct tm local;
  localtime_r(&time, &local);
  return local.tm_gmtoff;
}

long gmtOffsetSeconds(const std::string& value, const std::string& optionNames) {
  bool negative = !value.empty() && value[0] == '-';
  std::string::size_type colon = value.find(':');
  std::optional<long> hours = Utils::parseNumber<long>(value.substr(0, colon));
  std::optional<long> minutes =
      colon == std::string::npos ? std::optional<long>(0) : Utils::parseNumber<long>(value.substr(colon + 1));
  if (!hours || !minutes) {
    CLI_THROW(Utils::ErrorCode::kSyntaxError, "Invalid value for " << optionNames);
  }
  // The sign is read from the text, so that "-0:30" is negative too.
  return negative ? *hours * 3600 - *minutes * 60 : *hours * 3600 + *minutes * 60;
}

int ClientHooks::doPreProcessing(const CommandLine& commandLine) {
  CLI_TRACE_SCOPE();
  std::time_t now = std::time(nullptr);
  _parameters["ClientTimeUtc"] = formatClientTimeUtc(now);
  if (!commandLine.isSpecified(CommandLine::GmtOffset)) return 0;

  const std::string& value = commandLine.getValue(CommandLine::GmtOffset);
  long offset = value == "auto"
                    ? localGmtOffsetSeconds(now)
                    : gmtOffsetSeconds(value, commandLine.getOption(CommandLine::GmtOffset).longNamesText());
  _parameters["-GMTOFF"] = std::to_string(offset);
  CLI_TRACE_DEBUG("GmtOffset value: " << _parameters["-GMTOFF"]);
  return 0;
}

int ClientHooks::doPostProcessing() {
  CLI_TRACE_SCOPE();
  return 0;
}

}  // namespace Client
}  // namespace RIDAVIZ
