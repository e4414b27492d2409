// Reads arbitrary bytes as a "key = value" settings file. A file that reads must hold only
// non-empty, trimmed keys and values without line ends, and must read back to the same entries
// once written; a file that does not read fails with the reader's two codes, nothing else.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "CLIException.h"
#include "ConfigurationFile.h"
#include "ErrorCodes.h"
#include "FuzzCheck.h"

using RIDAVIZ::Client::ConfigurationFile;
using RIDAVIZ::Utils::CLIException;
namespace ErrorCode = RIDAVIZ::Utils::ErrorCode;
using RIDAVIZ::Fuzz::check;

namespace {

bool isTrimmed(const std::string& text) {
  static const char kWhiteSpace[] = " \t\r\n\v\f";
  return !text.empty() && text.find_first_of(kWhiteSpace) != 0 &&
         text.find_last_of(kWhiteSpace) != text.size() - 1 && text.find('\n') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  ConfigurationFile::KeyValueMap entries;
  try {
    entries = ConfigurationFile::fromStream(in);
  } catch (const CLIException& e) {
    check(e.getCode() == ErrorCode::kSettingsCorrupted || e.getCode() == ErrorCode::kSettingsReadFailed);
    return 0;
  }
  for (const auto& [key, value] : entries) {
    check(isTrimmed(key) && isTrimmed(value));
    check(key.find('=') == std::string::npos && key[0] != '#');
  }

  std::ostringstream out;
  ConfigurationFile::saveToStream(entries, out);
  std::istringstream again(out.str());
  check(ConfigurationFile::fromStream(again) == entries);
  return 0;
}
