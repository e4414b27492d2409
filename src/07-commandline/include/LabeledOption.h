#pragma once

#include <string>

namespace RIDAVIZ {
namespace Client {

// One "-name value" pair of a file transfer switch; `label` is the name without its "-".
class LabeledOption {
 public:
  static const char* const kSyntax;  // "-<parameter> <value>"

  LabeledOption() = default;
  LabeledOption(const std::string& label, const std::string& value) : _value(value), _label(label) {}

  // Takes `argument` as a parameter name: true when it begins with "-" and has more after it.
  bool parse(const std::string& argument);

  const std::string& getValue() const { return _value; }
  void setValue(const std::string& value) { _value = value; }
  const std::string& getLabel() const { return _label; }

 private:
  std::string _value;
  std::string _label;
};

}  // namespace Client
}  // namespace RIDAVIZ
