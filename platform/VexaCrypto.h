#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

// The cryptography of the store engine, on OpenSSL: HKDF-SHA256 key derivation, HMAC-SHA256 and
// AES-256-GCM. Internal OpenSSL failures throw DaxoException; a failed authentication is a result.
namespace Vexa {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSaltSize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;

// The two keys of a store, wiped when destroyed.
struct StoreKeys {
  Key content{};  // seals the content files
  Key check{};    // authenticates the descriptor, which tells a wrong passphrase from damage
  StoreKeys() = default;
  StoreKeys(const StoreKeys&) = default;
  StoreKeys& operator=(const StoreKeys&) = default;
  ~StoreKeys();
};

// HKDF-SHA256 of the passphrase with the store's random salt. The passphrase is machine-made
// (not chosen by a person), so no slow stretching is needed.
StoreKeys deriveKeys(const std::string& passphrase, const std::string& salt);

std::string randomBytes(std::size_t count);
std::string hmacSha256(const Key& key, const std::string& data);
bool equalConstantTime(const std::string& a, const std::string& b);

// Ciphertext followed by the 16-byte tag.
std::string sealAesGcm(const Key& key, const std::string& nonce, const std::string& aad,
                       const std::string& plaintext);
// The plaintext, or nothing when the tag does not authenticate nonce, aad and ciphertext.
std::optional<std::string> openAesGcm(const Key& key, const std::string& nonce, const std::string& aad,
                                      const std::string& sealed);

// Overwrites the bytes of a string that held a secret and empties it.
void wipe(std::string& secret);

}  // namespace Vexa
