// The store's cryptography uses OpenSSL's AES block cipher, its GCM mode and its SHA-256 through
// their direct interfaces, with HMAC-SHA256 (RFC 2104) and HKDF (RFC 5869) composed on SHA-256
// here. The EVP interface would give the same results (the tests check that it does), but its
// first use in a process builds OpenSSL's algorithm tables and reads its configuration: about
// 9 million instructions, more than a whole settings run of the program costs otherwise. These
// direct interfaces are deprecated in OpenSSL 3.0 in favour of EVP, yet still part of it.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "VexaCrypto.h"

#include <errno.h>
#include <sys/random.h>

#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/modes.h>
#include <openssl/sha.h>

#include <algorithm>

#include "DaxoExceptions.h"

namespace Vexa {

namespace {

using Daxo::EXCEPTIONS::DaxoException;

constexpr char kKeyInfo[] = "VEXA store keys v1";
constexpr std::size_t kBlockSize = 64;  // SHA-256's input block
constexpr std::size_t kDigestSize = SHA256_DIGEST_LENGTH;

const unsigned char* bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Runs a GCM operation on a context keyed for AES-256; the key schedule is wiped afterwards.
class Gcm {
 public:
  Gcm(const Key& key, const std::string& nonce) {
    if (nonce.size() != kNonceSize || AES_set_encrypt_key(key.data(), 256, &_aes) != 0) {
      throw DaxoException("AES-GCM set-up failed");
    }
    _gcm = CRYPTO_gcm128_new(&_aes, reinterpret_cast<block128_f>(AES_encrypt));
    if (_gcm == nullptr) throw DaxoException("AES-GCM set-up failed");
    CRYPTO_gcm128_setiv(_gcm, bytes(nonce), nonce.size());
  }
  ~Gcm() {
    CRYPTO_gcm128_release(_gcm);  // wipes the context
    OPENSSL_cleanse(&_aes, sizeof _aes);
  }
  Gcm(const Gcm&) = delete;
  Gcm& operator=(const Gcm&) = delete;
  GCM128_CONTEXT* get() const { return _gcm; }

 private:
  AES_KEY _aes;
  GCM128_CONTEXT* _gcm = nullptr;
};

}  // namespace

StoreKeys::~StoreKeys() {
  OPENSSL_cleanse(content.data(), content.size());
  OPENSSL_cleanse(check.data(), check.size());
}

std::string hmacSha256(const std::string& key, const std::string& data) {
  unsigned char block[kBlockSize] = {};
  SHA256_CTX context;
  if (key.size() > kBlockSize) {
    SHA256_Init(&context);
    SHA256_Update(&context, key.data(), key.size());
    SHA256_Final(block, &context);
  } else {
    std::copy(key.begin(), key.end(), block);
  }
  unsigned char pad[kBlockSize];
  unsigned char inner[kDigestSize];
  unsigned char outer[kDigestSize];
  for (std::size_t i = 0; i < kBlockSize; ++i) pad[i] = block[i] ^ 0x36;
  SHA256_Init(&context);
  SHA256_Update(&context, pad, kBlockSize);
  SHA256_Update(&context, data.data(), data.size());
  SHA256_Final(inner, &context);
  for (std::size_t i = 0; i < kBlockSize; ++i) pad[i] = block[i] ^ 0x5c;
  SHA256_Init(&context);
  SHA256_Update(&context, pad, kBlockSize);
  SHA256_Update(&context, inner, kDigestSize);
  SHA256_Final(outer, &context);
  std::string mac(reinterpret_cast<const char*>(outer), kDigestSize);
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(inner, sizeof inner);
  OPENSSL_cleanse(outer, sizeof outer);
  OPENSSL_cleanse(&context, sizeof context);
  return mac;
}

std::string hmacSha256(const Key& key, const std::string& data) {
  std::string keyBytes(reinterpret_cast<const char*>(key.data()), key.size());
  std::string mac = hmacSha256(keyBytes, data);
  wipe(keyBytes);
  return mac;
}

std::string hkdfSha256(const std::string& inputKey, const std::string& salt, const std::string& info,
                       std::size_t length) {
  if (length > 255 * kDigestSize) throw DaxoException("HKDF output too long");
  std::string pseudoRandomKey = hmacSha256(salt, inputKey);
  std::string output;
  std::string block;
  for (unsigned char counter = 1; output.size() < length; ++counter) {
    std::string previous = block;
    block = hmacSha256(pseudoRandomKey, previous + info + static_cast<char>(counter));
    wipe(previous);
    output += block;
  }
  wipe(block);
  wipe(pseudoRandomKey);
  output.resize(length);
  return output;
}

StoreKeys deriveKeys(const std::string& passphrase, const std::string& salt) {
  std::string material = hkdfSha256(passphrase, salt, kKeyInfo, 2 * kKeySize);
  StoreKeys keys;
  std::copy(material.begin(), material.begin() + kKeySize, keys.content.begin());
  std::copy(material.begin() + kKeySize, material.end(), keys.check.begin());
  wipe(material);
  return keys;
}

std::string randomBytes(std::size_t count) {
  // The kernel's generator, which also seeds OpenSSL's own.
  std::string result(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t got = ::getrandom(&result[filled], count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw DaxoException("The random generator failed");
    }
    filled += static_cast<std::size_t>(got);
  }
  return result;
}

bool equalConstantTime(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string sealAesGcm(const Key& key, const std::string& nonce, const std::string& aad,
                       const std::string& plaintext) {
  Gcm gcm(key, nonce);
  std::string sealed(plaintext.size() + kTagSize, '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(&sealed[0]);
  if (CRYPTO_gcm128_aad(gcm.get(), bytes(aad), aad.size()) != 0 ||
      CRYPTO_gcm128_encrypt(gcm.get(), bytes(plaintext), out, plaintext.size()) != 0) {
    wipe(sealed);
    throw DaxoException("AES-GCM encryption failed");
  }
  CRYPTO_gcm128_tag(gcm.get(), out + plaintext.size(), kTagSize);
  return sealed;
}

std::optional<std::string> openAesGcm(const Key& key, const std::string& nonce, const std::string& aad,
                                      const std::string& sealed) {
  if (nonce.size() != kNonceSize || sealed.size() < kTagSize) return std::nullopt;
  Gcm gcm(key, nonce);
  std::size_t cipherSize = sealed.size() - kTagSize;
  std::string plaintext(cipherSize, '\0');
  if (CRYPTO_gcm128_aad(gcm.get(), bytes(aad), aad.size()) != 0 ||
      CRYPTO_gcm128_decrypt(gcm.get(), bytes(sealed), reinterpret_cast<unsigned char*>(&plaintext[0]),
                            cipherSize) != 0 ||
      CRYPTO_gcm128_finish(gcm.get(), bytes(sealed) + cipherSize, kTagSize) != 0) {
    wipe(plaintext);
    return std::nullopt;
  }
  return plaintext;
}

void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(&secret[0], secret.size());
  secret.clear();
}

}  // namespace Vexa
