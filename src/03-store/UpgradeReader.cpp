// OpenSSL's EVP does the HKDF of the earlier keys: libsodium offers none, and only these stores
// need it.
#include "UpgradeReader.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "StoreExceptions.h"

namespace Vexa {

namespace {

using Daxo::EXCEPTIONS::DamagedStoreException;
using Daxo::EXCEPTIONS::DaxoException;

// The two info strings keep the expansions apart, so the same passphrase and salt give unrelated
// bytes for the content and check keys and for the index key.
constexpr char kKeyInfo[] = "VEXA store keys v1";
constexpr char kIndexKeyInfo[] = "VEXA store index v1";
// The content file's name, which every error message in this reader names.
const std::string kName = "daxo.vbx";

// Copies kKeySize bytes starting at `offset`, so `material` must hold at least offset + kKeySize
// bytes. For example, with 2 * kKeySize bytes, offset kKeySize takes the second half.
void copyKey(const std::string& material, std::size_t offset, Key& key) {
  std::copy(material.begin() + static_cast<std::ptrdiff_t>(offset),
            material.begin() + static_cast<std::ptrdiff_t>(offset + kKeySize), key.begin());
}

// Decrypted tables, wiped when they go.
struct Tables {
  // Only the values are wiped when the tables go; table names and keys are freed without wiping.
  std::map<std::string, Table> tables;
  // Taken from the earlier content's header or index and handed on unchanged to the rewritten
  // content.
  uint64_t generation = 0;
  ~Tables() {
    for (auto& table : tables) {
      for (auto& entry : table.second) wipe(entry.second);
    }
  }
};

// Content of format 1, decrypted whole.
void openWhole(std::string_view bytes, const StoreKeys& keys, const std::string& storeId, Tables& out) {
  // The header is parsed and its store id compared before any decryption, so a file from another
  // store is refused without being opened.
  const WholeContentHeader header = parseWholeContentHeader(bytes, kName);
  if (header.storeId != storeId) throw DamagedStoreException("Content of another store: " + kName);
  // The header bytes are the associated data and everything after kWholeHeaderSize is the sealed
  // text; an empty result means the authentication failed.
  std::optional<std::string> plaintext =
      openAesGcm(keys.content, header.nonce, std::string(header.authenticated),
                 std::string(bytes.substr(kWholeHeaderSize)));
  if (!plaintext) throw DamagedStoreException("Store content failed authentication: " + kName);
  // The plaintext is wiped on both paths: after a failed decode before the exception is rethrown,
  // and after a successful one.
  try {
    out.tables = decodeTables(*plaintext);
  } catch (...) {
    wipe(*plaintext);
    throw;
  }
  wipe(*plaintext);
  // The generation is set only after the tables decoded, so a failure leaves `out` without one.
  out.generation = header.generation;
}

// Content of format 2, every record authenticated and holding the key of its lookup id.
void openIndexed(std::string_view bytes, const StoreKeys& keys, const std::string& storeId, Tables& out) {
  const HmacSha256 indexMac(keys.index);
  // Its MAC covers the header alone.
  const ContentIndex index = checkedIndex(bytes, storeId, indexMac, std::string_view(), kName);
  // One AesGcm context under the content key opens every record.
  AesGcm gcm(keys.content);
  for (uint32_t bucket = 0; bucket < index.buckets.size(); ++bucket) {
    // Each bucket is checked against the index before any of its records is opened.
    for (const IndexEntry& entry : checkedBucket(bytes, index, bucket, kName)) {
      auto [key, value] = openRecord(gcm, bytes, index, entry, kName);
      const std::string& table = index.tables[entry.table];
      // The lookup id is computed again from the table name and the decrypted key. A record that
      // authenticates but is filed under another key's id is refused, and its value is wiped
      // first.
      if (lookupId(indexMac, table, key) != entry.id) {
        wipe(value);
        throw DamagedStoreException("A store record holds another key: " + kName);
      }
      out.tables[table].emplace(std::move(key), std::move(value));
    }
  }
  out.generation = index.generation;
}

}  // namespace

std::string hkdfSha256(const std::string& inputKey, const std::string& salt, const std::string& info,
                       std::size_t length) {
  // 255 * kDigestSize is the most HKDF-Expand can produce. A larger request is refused before
  // OpenSSL is touched.
  if (length > 255 * kDigestSize) throw DaxoException("HKDF output too long");
  // OPENSSL_INIT_NO_ATEXIT keeps OpenSSL from registering its own cleanup at process exit.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  // The HKDF implementation is fetched from the default library context. The unique_ptr frees it
  // on every exit path, as the one below frees the context.
  const std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                              EVP_KDF_free);
  if (!kdf) throw DaxoException("HKDF is not available");
  const std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()),
                                                                          EVP_KDF_CTX_free);
  // OSSL_PARAM takes non-const pointers; the derivation only reads them.
  char digest[] = "SHA256";
  // A size of 0 for the digest name makes OpenSSL take its length with strlen. The array must end
  // with OSSL_PARAM_construct_end.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(inputKey.data()),
                                        inputKey.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  // Sized up front because EVP_KDF_derive writes exactly `length` bytes into it in place.
  std::string output(length, '\0');
  // A null context is reported as the same failure as a failed derivation.
  if (!context ||
      EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(&output[0]), length, params) != 1) {
    // Wiped in case the derivation wrote part of its output before failing.
    wipe(output);
    throw DaxoException("HKDF failed");
  }
  return output;
}

StoreKeys deriveLegacyKeys(const std::string& passphrase, const std::string& salt) {
  StoreKeys keys;
  // Material of 2 * kKeySize bytes: the first half becomes the content key and the second half the
  // check key.
  std::string material = hkdfSha256(passphrase, salt, kKeyInfo, 2 * kKeySize);
  copyKey(material, 0, keys.content);
  copyKey(material, kKeySize, keys.check);
  // Each intermediate buffer is wiped before it is reused or dropped.
  wipe(material);
  material = hkdfSha256(passphrase, salt, kIndexKeyInfo, kKeySize);
  copyKey(material, 0, keys.index);
  wipe(material);
  return keys;
}

WholeContentHeader parseWholeContentHeader(std::string_view bytes, const std::string& name) {
  // The file must hold at least the header and a tag, so even an empty sealed body is long enough.
  // The first kMagicSize bytes must be the content magic.
  if (bytes.size() < kWholeHeaderSize + kTagSize ||
      bytes.substr(0, kMagicSize) != std::string_view(kContentMagic, kMagicSize))
    throw DamagedStoreException("Not a store content file: " + name);
  // Reading starts past the magic and the 4 bytes that follow it.
  ByteReader in(bytes, kMagicSize + 4);
  WholeContentHeader header;
  // A view into `bytes`, so `bytes` must outlive the returned header.
  header.authenticated = bytes.substr(0, kWholeHeaderSize);
  header.storeId = in.bytes(kStoreIdSize);
  header.generation = in.number(8);
  header.nonce = in.bytes(kNonceSize);
  return header;
}

std::map<std::string, Table> decodeTables(std::string_view bytes) {
  ByteReader reader(bytes);
  std::map<std::string, Table> tables;
  for (uint64_t tableCount = reader.number(4); tableCount > 0; --tableCount) {
    std::string name = reader.text();
    // operator[] creates the table. Empty tables are refused below, so a table that is already
    // non-empty can only have been read before.
    Table& table = tables[name];
    if (!table.empty()) throw DamagedStoreException("Store content repeats a table");
    uint64_t entryCount = reader.number(4);
    if (entryCount == 0) throw DamagedStoreException("Store content holds an empty table");
    for (; entryCount > 0; --entryCount) {
      // The key is read on its own line first, so the key is always read before the value whatever
      // order the compiler evaluates the emplace arguments in.
      std::string key = reader.text();
      if (!table.emplace(key, reader.text()).second)
        throw DamagedStoreException("Store content repeats a key");
    }
  }
  // Every byte must be consumed. Extra bytes after a well-formed table set count as damage.
  if (!reader.atEnd()) throw DamagedStoreException("Store content has trailing bytes");
  return tables;
}

std::string upgradeContent(std::string_view bytes, const std::string& passphrase,
                           const std::string& descriptor, const StoreKeys& keys) {
  // Only the two earlier content formats are accepted; the current format never comes through
  // here.
  const uint64_t format = contentFormat(bytes, kName);
  if (format != kWholeFormat && format != kIndexedFormat)
    throw DamagedStoreException("Unknown store format: " + kName);
  const Descriptor parsed = parseDescriptor(descriptor, "daxo.vbx.FCD");
  if (parsed.format != kLegacyDescriptorFormat)
    throw DamagedStoreException("Content of an earlier format under a descriptor of the current one: " +
                                kName);
  // The legacy keys come from the passphrase and the descriptor's salt. The descriptor's MAC is
  // checked under the check key before any content is opened.
  const StoreKeys legacy = deriveLegacyKeys(passphrase, parsed.salt);
  checkDescriptorMac(descriptor, legacy.check);
  // Holds the decrypted entries, and its destructor wipes their values whether this function
  // returns or throws.
  Tables content;
  if (format == kWholeFormat) {
    openWhole(bytes, legacy, parsed.storeId, content);
  } else {
    openIndexed(bytes, legacy, parsed.storeId, content);
  }
  // The writer seals under the current `keys` but keeps the same descriptor, store id and
  // generation, so only the encryption and layout change.
  ContentWriter writer(keys, descriptor, parsed.storeId, content.generation);
  for (const auto& [name, table] : content.tables) {
    for (const auto& [key, value] : table) writer.add(name, key, value);
  }
  writer.layOut(UINT32_MAX);
  return writer.bytes();
}

}  // namespace Vexa
