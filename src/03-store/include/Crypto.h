#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The cryptography of the store engine: libsodium's HMAC-SHA256, SHA-256, BLAKE2b key derivation
// and AES-256-GCM, and OpenSSL's EVP for AES-256-GCM on a processor without AES instructions.
// (The HKDF of the earlier formats' keys is the upgrade reader's, UpgradeReader.h.)
// Failures throw DaxoException; a failed authentication is a result.
namespace Vexa {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSaltSize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kDigestSize = 32;

using Key = std::array<unsigned char, kKeySize>;

// The keys of a store, wiped when destroyed.
struct StoreKeys {
  Key content{};  // seals the content files and their records
  Key check{};    // authenticates the descriptor, which tells a wrong passphrase from damage
  Key index{};    // makes the lookup ids of records and authenticates the index of a content file
  StoreKeys() = default;
  StoreKeys(const StoreKeys&) = default;
  StoreKeys& operator=(const StoreKeys&) = default;
  ~StoreKeys();
};

// The keys of the current format: a master key is the BLAKE2b hash of the passphrase keyed with
// the store's random salt (kSaltSize bytes), and each key a BLAKE2b subkey of it (libsodium's
// crypto_kdf) with a number of its own. The passphrase is machine-made (not chosen by a person),
// so no slow stretching is needed.
StoreKeys deriveKeys(const std::string& passphrase, const std::string& salt);
// From the kernel's random generator.
std::string randomBytes(std::size_t count);

// HMAC-SHA256 under one key for many messages: the key's blocks are hashed once. Wipes its state.
class HmacSha256 {
 public:
  explicit HmacSha256(std::string_view key);
  explicit HmacSha256(const Key& key);
  ~HmacSha256();
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;
  std::string mac(std::string_view data) const;

 private:
  struct State;
  std::unique_ptr<State> _state;
};

std::string hmacSha256(const Key& key, std::string_view data);
std::string hmacSha256(const std::string& key, std::string_view data);
std::string sha256(std::string_view data);
// SHA-256 of data given in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  // The digest of everything given; the object is used up.
  std::string digest();

 private:
  struct State;
  std::unique_ptr<State> _state;
};
bool equalConstantTime(const std::string& a, const std::string& b);

// Ciphertext followed by the 16-byte tag.
std::string sealAesGcm(const Key& key, const std::string& nonce, const std::string& aad,
                       const std::string& plaintext);
// The plaintext, or nothing when the tag does not authenticate nonce, aad and ciphertext.
std::optional<std::string> openAesGcm(const Key& key, const std::string& nonce, const std::string& aad,
                                      const std::string& sealed);

// AES-256-GCM operations under one key, for many records: the key schedule is made once.
// Not for use by two threads.
class AesGcm {
 public:
  explicit AesGcm(const Key& key);
  ~AesGcm();
  AesGcm(const AesGcm&) = delete;
  AesGcm& operator=(const AesGcm&) = delete;

  // Ciphertext followed by the tag, written to `out` (plaintextSize + kTagSize bytes).
  void seal(const unsigned char* nonce, const std::string& aad, const unsigned char* plaintext,
            std::size_t plaintextSize, unsigned char* out);
  // The plaintext of `sealedSize` bytes of ciphertext and tag, or nothing when the tag does not
  // authenticate nonce, aad and ciphertext.
  std::optional<std::string> open(const unsigned char* nonce, const std::string& aad,
                                  const unsigned char* sealed, std::size_t sealedSize);

  // Whether this processor runs libsodium's AES-GCM; without it, OpenSSL's EVP does the work.
  static bool acceleratedHere();

 private:
  class Sodium;
  class Evp;
  std::unique_ptr<Sodium> _sodium;
  std::unique_ptr<Evp> _evp;
};

// Overwrites the bytes of a string that held a secret and empties it.
void wipe(std::string& secret);

}  // namespace Vexa
