#pragma once

#include <map>
#include <string>
#include <string_view>

#include "Crypto.h"
#include "Format.h"

// Reads the stores of the formats before the current one (Format.h): content of format 1 (the
// table set sealed as one) and of format 2 (indexed, lookup ids and MAC under the earlier keys),
// both under a descriptor of format 1 and the keys it derives with HKDF-SHA256. The engine knows
// the current format only: what an earlier store holds is handed to it as content of the current
// format, and its next commit writes that.
namespace Vexa {

// HKDF-SHA256 (extract and expand) through OpenSSL's EVP; at most 255 digests of output.
std::string hkdfSha256(const std::string& inputKey, const std::string& salt, const std::string& info,
                       std::size_t length);
// The keys of the formats before: the content and check keys from one expansion and the index key
// from a second one with its own info. Costs OpenSSL's one-time set-up of its KDF (millions of
// instructions) in the first call of a process.
StoreKeys deriveLegacyKeys(const std::string& passphrase, const std::string& salt);

// The clear header of content of format 1: the bytes the seal authenticates, the store id, the
// generation and the nonce. Throws DamagedStoreException when the file is too short for it.
struct WholeContentHeader {
  std::string_view authenticated;
  std::string storeId;
  uint64_t generation = 0;
  std::string nonce;
};
WholeContentHeader parseWholeContentHeader(std::string_view bytes, const std::string& name);
// The table set inside content of format 1: table count (4), then each table's name as a text, its
// entry count (4) and each key and value as texts. Throws DamagedStoreException on any
// inconsistency (a table twice, an empty table, a key twice, bytes left over).
std::map<std::string, Table> decodeTables(std::string_view bytes);

// The content `bytes` of daxo.vbx, of an earlier format, in the store of the descriptor
// `descriptor` (its bytes, already found well-formed): every record authenticated under the keys
// the passphrase derives, then sealed again as content of the current format under `keys`, with
// the same store, generation and entries. Throws DamagedStoreException for a wrong passphrase, any
// damage, or content of an earlier format under a descriptor of the current one.
std::string upgradeContent(std::string_view bytes, const std::string& passphrase,
                           const std::string& descriptor, const StoreKeys& keys);

}  // namespace Vexa
