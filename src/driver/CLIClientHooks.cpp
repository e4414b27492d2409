#include "CLIClientHooks.h"

#include <cstdio>
#include <optional>

#include "CLICommandLine.h"
#include "CLIException.h"
#include "CLITrace.h"
#include "ParseNumber.h"

namespace RIDAVIZ {
namespace Client {

std::string formatClientTimeUtc(std::time_t time) {
  // Computed here rather than by gmtime_r: the C library loads the time zone rules on its first
  // conversion of any kind, a file read that a UTC stamp does not need on every run.
  long long seconds = static_cast<long long>(time);
  long long days = seconds / 86400;
  long long secondOfDay = seconds % 86400;
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  // Days since 1970-01-01 to a proleptic Gregorian date, counted in 400-year eras from 0000-03-01
  // so that the leap day ends each year.
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long shiftedMonth = (5 * dayOfYear + 2) / 153;
  const long long day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const long long month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%04lld%02lld%02lldT%02lld%02lld%02lld", year, month, day,
                secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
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
