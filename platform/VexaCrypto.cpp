/*
 * Wraps OpenSSL for the store. HKDF-SHA256 turns a passphrase and salt into two 32-byte keys,
 * HMAC-SHA256 with a constant-time comparison checks tags, and AES-256-GCM seals and opens data
 * under a 12-byte nonce with associated data. OpenSSL objects are held in unique_ptrs with
 * KdfFree, so a throw part way through still frees them. Key material and several intermediate
 * buffers are overwritten with OPENSSL_cleanse before they go out of scope. An internal OpenSSL
 * failure throws, while a tag that does not verify in openAesGcm comes back as an empty optional.
 */
#include "VexaCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>

#include "DaxoExceptions.h"

namespace Vexa {

namespace {

using Daxo::EXCEPTIONS::DaxoException;

// The HKDF info input ties the derived keys to this use: the same passphrase and salt with another
// info string yield other keys.
constexpr char kKeyInfo[] = "VEXA store keys v1";

// One deleter for three OpenSSL types, picked by overload, so each unique_ptr frees its object
// with the matching free function.
struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
  void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Views a string's buffer as OpenSSL's byte type; the non-const form lets OpenSSL write into a
// string that was sized beforehand.
unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(&text[0]); }
const unsigned char* bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

StoreKeys::~StoreKeys() {
  OPENSSL_cleanse(content.data(), content.size());
  OPENSSL_cleanse(check.data(), check.size());
}

StoreKeys deriveKeys(const std::string& passphrase, const std::string& salt) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) throw DaxoException("HKDF is not available");
  std::unique_ptr<EVP_KDF_CTX, KdfFree> context(EVP_KDF_CTX_new(kdf.get()));
  if (!context) throw DaxoException("HKDF context allocation failed");
  char digest[] = "SHA256";
  // Copies, because OSSL_PARAM takes non-const pointers; the passphrase copy is wiped right after
  // derivation, whether or not it succeeded.
  std::string key = passphrase;
  std::string saltCopy = salt;
  std::string info = kKeyInfo;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, &key[0], key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, &saltCopy[0], saltCopy.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, &info[0], info.size()),
      OSSL_PARAM_construct_end(),
  };
  // 64 bytes from one derivation: bytes 0 to 31 become the content key and bytes 32 to 63 become
  // the check key.
  unsigned char output[2 * kKeySize];
  int rc = EVP_KDF_derive(context.get(), output, sizeof output, params);
  wipe(key);
  if (rc != 1) throw DaxoException("HKDF derivation failed");
  StoreKeys keys;
  std::copy(output, output + kKeySize, keys.content.begin());
  std::copy(output + kKeySize, output + 2 * kKeySize, keys.check.begin());
  OPENSSL_cleanse(output, sizeof output);
  return keys;
}

std::string randomBytes(std::size_t count) {
  std::string result(count, '\0');
  // The count > 0 test skips RAND_bytes for an empty request, which then returns an empty string.
  if (count > 0 && RAND_bytes(bytes(result), static_cast<int>(count)) != 1) {
    throw DaxoException("The random generator failed");
  }
  return result;
}

std::string hmacSha256(const Key& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // mac is sized for the largest digest; length reports the 32 bytes that SHA-256 produced, and
  // only those are returned.
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(data), data.size(), mac, &length) ==
      nullptr) {
    throw DaxoException("HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(mac), length);
}

bool equalConstantTime(const std::string& a, const std::string& b) {
  // Sizes are compared first, so strings of unequal size are unequal at once; CRYPTO_memcmp then
  // takes the same time wherever the bytes differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string sealAesGcm(const Key& key, const std::string& nonce, const std::string& aad,
                       const std::string& plaintext) {
  std::unique_ptr<EVP_CIPHER_CTX, KdfFree> context(EVP_CIPHER_CTX_new());
  if (!context || nonce.size() != kNonceSize) throw DaxoException("AES-GCM set-up failed");
  // GCM adds no padding, so the ciphertext is as long as the plaintext and only the tag is added:
  // 100 bytes of plaintext seal to 116.
  std::string sealed(plaintext.size() + kTagSize, '\0');
  int length = 0;
  int total = 0;
  bool ok =
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes(nonce)) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(aad), static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(context.get(), bytes(sealed), &length, bytes(plaintext),
                        static_cast<int>(plaintext.size())) == 1;
  total = length;
  // GCM returns no extra bytes at Final, so total stays equal to the plaintext size, which the
  // next check requires.
  ok = ok && EVP_EncryptFinal_ex(context.get(), bytes(sealed) + total, &length) == 1;
  total += length;
  // The tag can only be fetched after Final; it is written right behind the ciphertext, into the
  // last 16 bytes reserved above.
  ok = ok && static_cast<std::size_t>(total) == plaintext.size() &&
       EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                           bytes(sealed) + total) == 1;
  if (!ok) {
    wipe(sealed);
    throw DaxoException("AES-GCM encryption failed");
  }
  return sealed;
}

std::optional<std::string> openAesGcm(const Key& key, const std::string& nonce, const std::string& aad,
                                      const std::string& sealed) {
  if (nonce.size() != kNonceSize || sealed.size() < kTagSize) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, KdfFree> context(EVP_CIPHER_CTX_new());
  if (!context) throw DaxoException("AES-GCM set-up failed");
  // The last 16 bytes are the tag: a 116-byte sealed string holds 100 bytes of ciphertext at the
  // front.
  std::size_t cipherSize = sealed.size() - kTagSize;
  std::string plaintext(cipherSize, '\0');
  std::string tag = sealed.substr(cipherSize);
  int length = 0;
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(context.get(), bytes(plaintext), &length, bytes(sealed),
                        static_cast<int>(cipherSize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), bytes(tag)) != 1) {
    wipe(plaintext);
    throw DaxoException("AES-GCM decryption failed");
  }
  int finalLength = 0;
  // Final is where the tag is verified; a wrong key, nonce or aad, or altered bytes, give nullopt
  // rather than an exception, and the unverified plaintext is wiped first.
  if (EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + length, &finalLength) != 1) {
    wipe(plaintext);
    return std::nullopt;
  }
  return plaintext;
}

void wipe(std::string& secret) {
  // The guard avoids taking &secret[0] of an empty string; clear() then sets the length to zero.
  if (!secret.empty()) OPENSSL_cleanse(&secret[0], secret.size());
  secret.clear();
}

}  // namespace Vexa
