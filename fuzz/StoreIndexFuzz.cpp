// Parses arbitrary bytes as each part of the store's format: a content file of the indexed format
// (its header, then every bucket of its index), a descriptor, the header of whole content and a
// record's plaintext. The parsers read the fuzzer's own buffer, so a read past the end is an
// AddressSanitizer finding. Any failure must be a DamagedStoreException (or, for a format number
// just above the newest, a NewerStoreFormatException); what parses must encode back to the same
// bytes and point only inside the records of the file.

#include <cstdint>
#include <string>
#include <string_view>

#include "Format.h"
#include "FuzzCheck.h"
#include "StoreExceptions.h"
#include "UpgradeReader.h"

using Daxo::EXCEPTIONS::DamagedStoreException;
using Daxo::EXCEPTIONS::NewerStoreFormatException;
using RIDAVIZ::Fuzz::check;

namespace {

void parseOtherParts(std::string_view bytes) {
  try {
    const Vexa::Descriptor descriptor = Vexa::parseDescriptor(bytes, "descriptor");
    check(bytes.size() == Vexa::kDescriptorSize && descriptor.storeId.size() == Vexa::kStoreIdSize &&
          descriptor.salt.size() == Vexa::kSaltSize);
  } catch (const DamagedStoreException&) {
  } catch (const NewerStoreFormatException&) {
  }
  try {
    const Vexa::WholeContentHeader header = Vexa::parseWholeContentHeader(bytes, "content");
    check(header.authenticated.size() == Vexa::kWholeHeaderSize && header.nonce.size() == Vexa::kNonceSize);
  } catch (const DamagedStoreException&) {
  }
  try {
    const auto [key, value] = Vexa::decodeRecord(bytes);
    const std::size_t size = static_cast<std::size_t>(Vexa::paddedRecordSize(key, value));
    check(size == bytes.size() && Vexa::encodeRecord(key, value, size) == bytes);
  } catch (const DamagedStoreException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  parseOtherParts(bytes);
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
