/*
 * Holds the names, value and specified state of one option, and matches an already lowercased
 * argument against the lowercased names.
 */
#include "Option.h"

#include <algorithm>
#include <cctype>

#include <boost/algorithm/string/join.hpp>

namespace RIDAVIZ {
namespace Client {

std::string lowerAscii(const std::string& text) {
  std::string result = text;
  // The cast keeps non-ASCII bytes from reaching std::tolower as negative values.
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// The help option has four names, and its value is the help topic.
Option::Option() : _shortNames{"-?", "-h"}, _longNames{"-help", "--help"}, _takesValue(true) {}

Option::Option(const std::string& defaultValue, const std::string& shortName, const std::string& longName,
               bool takesValue, bool sensitive)
    : _shortNames{shortName},
      _longNames{longName},
      _takesValue(takesValue),
      _value(defaultValue),
      _sensitive(sensitive) {}

bool Option::matches(const std::string& argument) const {
  for (const std::string& name : _shortNames) {
    if (lowerAscii(name) == argument) return true;
  }
  // Long names match by prefix only from three characters on, so "-ver" matches "-version".
  if (argument.size() > 2) {
    for (const std::string& name : _longNames) {
      if (lowerAscii(name).compare(0, argument.size(), argument) == 0) return true;
    }
  }
  return false;
}

std::string Option::shortNamesText() const { return boost::algorithm::join(_shortNames, " | "); }

std::string Option::longNamesText() const { return boost::algorithm::join(_longNames, " | "); }

std::string Option::usageNames() const {
  std::vector<std::string> names = _shortNames;
  names.insert(names.end(), _longNames.begin(), _longNames.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string joined = boost::algorithm::join(names, " | ");
  // For example the help option gives "{ --help | -? | -h | -help }", while a single distinct
  // name, as in "-f", stays bare.
  return names.size() > 1 ? "{ " + joined + " }" : joined;
}

}  // namespace Client
}  // namespace RIDAVIZ
