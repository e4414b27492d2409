// Decodes arbitrary bytes as the table set the store seals (the plaintext below its authenticated
// encryption). Any failure must be a DaxoException; a table set that decodes must encode and decode
// again to the same tables, and holds neither an empty table nor an empty set of bytes left over.

#include <cstdint>
#include <string>

#include "DaxoExceptions.h"
#include "FuzzCheck.h"
#include "VexaStore.h"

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
  for (const auto& table : tables) check(!table.second.empty());
  const std::string encoded = Vexa::encodeTables(tables);
  check(encoded.size() == bytes.size());
  check(Vexa::decodeTables(encoded) == tables);
  return 0;
}
