// Parses arbitrary bytes as a store content file of the indexed format: its header, then every
// bucket of its index. The parser reads the fuzzer's own buffer, so a read past the end is an
// AddressSanitizer finding. Any failure must be a DamagedStoreException; what parses must encode
// back to the same bytes and point only inside the records of the file.

#include <cstdint>
#include <string>
#include <string_view>

#include "DaxoExceptions.h"
#include "FuzzCheck.h"
#include "VexaFormat.h"

using Daxo::EXCEPTIONS::DamagedStoreException;
using RIDAVIZ::Fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Vexa::ContentIndex index;
  try {
    index = Vexa::parseContentIndex(bytes);
  } catch (const DamagedStoreException&) {
    return 0;
  }
  check(index.buckets.size() == std::size_t{1} << index.bucketBits);
  check(Vexa::encodeContentIndex(index) == bytes.substr(0, index.authenticatedSize));
  check(Vexa::recordsStart(index) + index.recordsSize == size);
  for (uint32_t bucket = 0; bucket < index.buckets.size(); ++bucket) {
    std::vector<Vexa::IndexEntry> entries;
    try {
      entries = Vexa::parseBucket(bytes, index, bucket);
    } catch (const DamagedStoreException&) {
      continue;
    }
    std::string encoded;
    for (const Vexa::IndexEntry& entry : entries) {
      check(entry.table < index.tables.size());
      check(Vexa::bucketOf(entry.id, index.bucketBits) == bucket);
      check(entry.offset >= Vexa::recordsStart(index) && entry.length >= Vexa::kMinRecordSize &&
            std::size_t{entry.offset} + entry.length <= size);
      Vexa::encodeIndexEntry(encoded, entry);
    }
    check(encoded == Vexa::bucketBytes(bytes, index, bucket));
  }
  return 0;
}
