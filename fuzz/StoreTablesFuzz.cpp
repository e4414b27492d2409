// Decodes arbitrary bytes as the table set of the first content format (the plaintext below its
// authenticated encryption). Any failure must be a DaxoException; a table set that decodes holds
// no empty table and accounts for every byte (its counts, names, keys and values, nothing left over).

#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "StoreExceptions.h"
#include "UpgradeReader.h"

using Daxo::EXCEPTIONS::DaxoException;
using RIDAVIZ::Fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::map<std::string, Vexa::Table> tables;
  try {
    tables = Vexa::decodeTables(bytes);
  } catch (const DaxoException&) {
    return 0;
  }
  std::size_t accounted = 4;
  for (const auto& [name, table] : tables) {
    check(!table.empty());
    accounted += 8 + name.size();
    for (const auto& [key, value] : table) accounted += 8 + key.size() + value.size();
  }
  check(accounted == bytes.size());
  return 0;
}
