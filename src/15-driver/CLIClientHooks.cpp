#include "CLIClientHooks.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <optional>

#include "CLICommandLine.h"
#include "CLIException.h"
#include "CLITrace.h"
#include "ParseNumber.h"

namespace RIDAVIZ {
namespace Client {

std::string formatClientTimeUtc(std::time_t time) {
  // OpenSSL's calendar arithmetic rather than gmtime_r: the C library loads the time zone rules on
  // its first conversion of any kind, a file read that a UTC stamp does not need on every run.
  const long long seconds = static_cast<long long>(time);
  long long days = seconds / 86400;
  long long secondOfDay = seconds % 86400;
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  struct tm parts = {};
  parts.tm_year = 70;
  parts.tm_mday = 1;
  char buffer[32] = {};
  if (OPENSSL_gmtime_adj(&parts, static_cast<int>(days), static_cast<long>(secondOfDay)) == 1) {
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  }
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
  for (const CommandLine::Row& row : CommandLine::table()) {
    if (row.hookParameter && commandLine.isSpecified(row.id)) _parameters[row.hookParameter] = "true";
  }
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
