#pragma once

#include <map>
#include <optional>
#include <string>

#include "DaxoCertService.h"
#include "DaxoExceptions.h"

namespace RIDAVIZ {
namespace Testing {

// Certificate records in memory for a certificate service under test. Counts commits, and fails
// the next one on request as a full disk would.
class MemoryCertificateRecords : public Daxo::CERT::ICertificateRecords {
 public:
  std::map<std::string, std::string> load() const override { return table; }
  void commit(const std::map<std::string, std::optional<std::string>>& changes) override {
    if (failNext) {
      failNext = false;
      throw Daxo::EXCEPTIONS::DaxoException("disk full");
    }
    for (const auto& [key, value] : changes) {
      if (value) {
        table[key] = *value;
      } else {
        table.erase(key);
      }
    }
    ++commits;
  }

  std::map<std::string, std::string> table;
  int commits = 0;
  bool failNext = false;
};

}  // namespace Testing
}  // namespace RIDAVIZ
