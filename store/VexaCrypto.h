#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The cryptography of the store engine, on OpenSSL's AES, GCM and SHA-256: HKDF-SHA256 key
// derivation, HMAC-SHA256 and AES-256-GCM. Failures throw DaxoException; a failed authentication
// is a result.
namespace Vexa {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSaltSize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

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

// HKDF-SHA256 of the passphrase with the store's random salt. The passphrase is machine-made
// (not chosen by a person), so no slow stretching is needed. The content and check keys come from
// one expansion and the index key from a second one with its own info, so adding the index key
// left the first two (and the stores made before it) as they were.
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
// RFC 5869 with SHA-256; at most 255 * 32 bytes.
std::string hkdfSha256(const std::string& inputKey, const std::string& salt, const std::string& info,
                       std::size_t length);
bool equalConstantTime(const std::string& a, const std::string& b);

// Ciphertext followed by the 16-byte tag.
std::string sealAesGcm(const Key& key, const std::string& nonce, const std::string& aad,
                       const std::string& plaintext);
// The plaintext, or nothing when the tag does not authenticate nonce, aad and ciphertext.
std::optional<std::string> openAesGcm(const Key& key, const std::string& nonce, const std::string& aad,
                                      const std::string& sealed);

// AES-256-GCM operations under one key, for many small records: the key schedule is made once.
// Through EVP's accelerated AES when the bytes the object will process (`totalSize`, a hint)
// repay EVP's one-time fetch, else through the direct interface. Not for use by two threads.
class AesGcm {
 public:
  AesGcm(const Key& key, std::size_t totalSize);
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

 private:
  class Direct;
  class Evp;
  std::unique_ptr<Direct> _direct;
  std::unique_ptr<Evp> _evp;
};

// Overwrites the bytes of a string that held a secret and empties it.
void wipe(std::string& secret);

}  // namespace Vexa
