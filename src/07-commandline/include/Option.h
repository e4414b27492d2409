#pragma once

#include <string>
#include <vector>

namespace RIDAVIZ {
namespace Client {

// One client option: its spellings, whether it takes a value, its value and whether it was given.
// Short names must be typed in full; long names may be abbreviated to any prefix of three or more
// characters. A sensitive option's value (the password) never reaches the trace and is wiped from
// the process's argument vector once copied.
class Option {
 public:
  // The help option: short names "-?" and "-h", long names "-help" and "--help", takes a value.
  Option();
  Option(const std::string& defaultValue, const std::string& shortName, const std::string& longName,
         bool takesValue, bool sensitive = false);

  // Whether `argument` names this option. Only the names are lower-cased: the caller decides
  // whether to lower the argument.
  bool matches(const std::string& argument) const;

  bool isSpecified() const { return _specified; }
  // Records that the option was given (or is implied by another one).
  void markSpecified() { _specified = true; }
  const std::string& getValue() const { return _value; }
  void setValue(const std::string& value) { _value = value; }
  bool takesValue() const { return _takesValue; }
  bool isSensitive() const { return _sensitive; }

  // Names joined with " | " in table order.
  std::string shortNamesText() const;
  std::string longNamesText() const;
  // All names sorted byte-wise without duplicates, joined with " | ", wrapped in "{ ... }" when
  // more than one remains.
  std::string usageNames() const;

 private:
  std::vector<std::string> _shortNames;
  std::vector<std::string> _longNames;
  bool _takesValue = false;
  std::string _value;
  bool _specified = false;
  bool _sensitive = false;
};

// The text with its ASCII letters lowered byte by byte, as options and switches are matched.
std::string lowerAscii(const std::string& text);

}  // namespace Client
}  // namespace RIDAVIZ
