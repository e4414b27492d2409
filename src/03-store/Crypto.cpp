// Every step is a complete primitive of a library. libsodium does the work of an ordinary run:
// loading it and its set-up cost some 0.5 M instructions, where the first use of each kind of
// OpenSSL EVP operation (digest, MAC, KDF, cipher) costs 3-6 M, more than the rest of a settings
// run. EVP is left for AES-GCM where the processor lacks the instructions libsodium's needs.
#include "Crypto.h"

#include <errno.h>
#include <sys/random.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "StoreExceptions.h"

namespace Vexa {

namespace {

using Daxo::EXCEPTIONS::DaxoException;

// The context of the current format's subkeys (crypto_kdf_CONTEXTBYTES characters) and their numbers.
constexpr char kKdfContext[] = "VEXAkeys";
constexpr uint64_t kContentKeyId = 1;
constexpr uint64_t kCheckKeyId = 2;
constexpr uint64_t kIndexKeyId = 3;

static_assert(sizeof kKdfContext - 1 == crypto_kdf_CONTEXTBYTES, "libsodium's KDF context size");
static_assert(kKeySize == crypto_kdf_KEYBYTES && kKeySize == crypto_aead_aes256gcm_KEYBYTES, "key sizes");
static_assert(kNonceSize == crypto_aead_aes256gcm_NPUBBYTES && kTagSize == crypto_aead_aes256gcm_ABYTES,
              "AES-GCM sizes");
static_assert(kDigestSize == crypto_auth_hmacsha256_BYTES && kDigestSize == crypto_hash_sha256_BYTES,
              "SHA-256 sizes");

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// libsodium's set-up (the processor's features, its random generator), once per process.
void sodiumReady() {
  static const int ready = sodium_init();
  if (ready < 0) throw DaxoException("libsodium failed to start");
}

// OpenSSL's algorithms, fetched on first use and kept for the process. The process's end frees
// everything; OpenSSL's own exit handler would only cost time.
template <typename Algorithm, void (*Free)(Algorithm*)>
Algorithm& fetched(Algorithm* (*fetch)(OSSL_LIB_CTX*, const char*, const char*), const char* name) {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  static const std::unique_ptr<Algorithm, void (*)(Algorithm*)> algorithm(fetch(nullptr, name, nullptr),
                                                                          Free);
  if (!algorithm) throw DaxoException(std::string(name) + " is not available");
  return *algorithm;
}

EVP_CIPHER& evpAesGcm() { return fetched<EVP_CIPHER, EVP_CIPHER_free>(EVP_CIPHER_fetch, "AES-256-GCM"); }

}  // namespace

StoreKeys::~StoreKeys() {
  sodium_memzero(content.data(), content.size());
  sodium_memzero(check.data(), check.size());
  sodium_memzero(index.data(), index.size());
}

StoreKeys deriveKeys(const std::string& passphrase, const std::string& salt) {
  sodiumReady();
  if (salt.size() != kSaltSize)
    throw DaxoException("A store salt has " + std::to_string(kSaltSize) + " bytes");
  unsigned char master[crypto_kdf_KEYBYTES];
  StoreKeys keys;
  if (crypto_generichash(master, sizeof master, bytes(passphrase), passphrase.size(), bytes(salt),
                         salt.size()) != 0 ||
      crypto_kdf_derive_from_key(keys.content.data(), kKeySize, kContentKeyId, kKdfContext, master) != 0 ||
      crypto_kdf_derive_from_key(keys.check.data(), kKeySize, kCheckKeyId, kKdfContext, master) != 0 ||
      crypto_kdf_derive_from_key(keys.index.data(), kKeySize, kIndexKeyId, kKdfContext, master) != 0) {
    sodium_memzero(master, sizeof master);
    throw DaxoException("Key derivation failed");
  }
  sodium_memzero(master, sizeof master);
  return keys;
}

std::string randomBytes(std::size_t count) {
  // The kernel's generator, which also seeds the libraries' own.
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

// The inner and outer hashes after the key's padded blocks.
struct HmacSha256::State {
  crypto_auth_hmacsha256_state keyed;
};

HmacSha256::HmacSha256(std::string_view key) : _state(std::make_unique<State>()) {
  sodiumReady();
  crypto_auth_hmacsha256_init(&_state->keyed, bytes(key), key.size());
}

HmacSha256::HmacSha256(const Key& key)
    : HmacSha256(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())) {}

HmacSha256::~HmacSha256() { sodium_memzero(_state.get(), sizeof *_state); }

std::string HmacSha256::mac(std::string_view data) const {
  unsigned char mac[kDigestSize];
  crypto_auth_hmacsha256_state state = _state->keyed;
  crypto_auth_hmacsha256_update(&state, bytes(data), data.size());
  crypto_auth_hmacsha256_final(&state, mac);
  sodium_memzero(&state, sizeof state);
  return std::string(reinterpret_cast<const char*>(mac), kDigestSize);
}

std::string hmacSha256(const std::string& key, std::string_view data) { return HmacSha256(key).mac(data); }

std::string hmacSha256(const Key& key, std::string_view data) { return HmacSha256(key).mac(data); }

std::string sha256(std::string_view data) {
  sodiumReady();
  unsigned char digest[kDigestSize];
  crypto_hash_sha256(digest, bytes(data), data.size());
  return std::string(reinterpret_cast<const char*>(digest), kDigestSize);
}

struct Sha256::State {
  crypto_hash_sha256_state hash;
};

Sha256::Sha256() : _state(std::make_unique<State>()) {
  sodiumReady();
  crypto_hash_sha256_init(&_state->hash);
}

Sha256::~Sha256() { sodium_memzero(_state.get(), sizeof *_state); }

void Sha256::update(std::string_view data) {
  crypto_hash_sha256_update(&_state->hash, bytes(data), data.size());
}

std::string Sha256::digest() {
  unsigned char digest[kDigestSize];
  crypto_hash_sha256_final(&_state->hash, digest);
  return std::string(reinterpret_cast<const char*>(digest), kDigestSize);
}

bool equalConstantTime(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// libsodium's AES-256-GCM with its key schedule made once (its state wants 16-byte alignment,
// which new gives it).
class AesGcm::Sodium {
 public:
  explicit Sodium(const Key& key) { crypto_aead_aes256gcm_beforenm(&_state, key.data()); }
  ~Sodium() { sodium_memzero(&_state, sizeof _state); }
  Sodium(const Sodium&) = delete;
  Sodium& operator=(const Sodium&) = delete;

  bool seal(const unsigned char* nonce, const std::string& aad, const unsigned char* in, std::size_t size,
            unsigned char* out) {
    unsigned long long length = 0;
    return crypto_aead_aes256gcm_encrypt_afternm(out, &length, in, size, bytes(aad), aad.size(), nullptr,
                                                 nonce, &_state) == 0 &&
           length == size + kTagSize;
  }
  bool open(const unsigned char* nonce, const std::string& aad, const unsigned char* in, std::size_t size,
            unsigned char* out) {
    unsigned long long length = 0;
    return crypto_aead_aes256gcm_decrypt_afternm(out, &length, nullptr, in, size + kTagSize, bytes(aad),
                                                 aad.size(), nonce, &_state) == 0 &&
           length == size;
  }

 private:
  crypto_aead_aes256gcm_state _state;
};

// EVP's AES-256-GCM: one context keyed once; each operation sets only its nonce. The context (and
// with it the key schedule) is wiped when it is freed.
class AesGcm::Evp {
 public:
  explicit Evp(const Key& key) : _context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
    if (!_context || EVP_CipherInit_ex2(_context.get(), &evpAesGcm(), key.data(), nullptr, 1, nullptr) != 1) {
      throw DaxoException("AES-GCM set-up failed");
    }
  }

  bool seal(const unsigned char* nonce, const std::string& aad, const unsigned char* in, std::size_t size,
            unsigned char* out) {
    int length = 0;
    unsigned char none[16];
    return start(true, nonce, aad) && update(in, out, size) &&
           EVP_CipherFinal_ex(_context.get(), none, &length) == 1 && length == 0 &&
           EVP_CIPHER_CTX_ctrl(_context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                               out + size) == 1;
  }
  bool open(const unsigned char* nonce, const std::string& aad, const unsigned char* in, std::size_t size,
            unsigned char* out) {
    int length = 0;
    unsigned char none[16];
    return start(false, nonce, aad) && update(in, out, size) &&
           EVP_CIPHER_CTX_ctrl(_context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                               const_cast<unsigned char*>(in + size)) == 1 &&
           EVP_CipherFinal_ex(_context.get(), none, &length) == 1 && length == 0;
  }

 private:
  bool start(bool encrypt, const unsigned char* nonce, const std::string& aad) {
    int length = 0;
    return aad.size() <= INT_MAX &&
           EVP_CipherInit_ex2(_context.get(), nullptr, nullptr, nonce, encrypt ? 1 : 0, nullptr) == 1 &&
           (aad.empty() || EVP_CipherUpdate(_context.get(), nullptr, &length, bytes(aad),
                                            static_cast<int>(aad.size())) == 1);
  }
  // Runs `size` bytes from `in` to `out`, in pieces that fit EVP's int lengths.
  bool update(const unsigned char* in, unsigned char* out, std::size_t size) {
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    while (size > 0) {
      const int piece = static_cast<int>(std::min(size, kPiece));
      int length = 0;
      if (EVP_CipherUpdate(_context.get(), out, &length, in, piece) != 1 || length != piece) return false;
      in += piece;
      out += piece;
      size -= static_cast<std::size_t>(piece);
    }
    return true;
  }

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> _context;
};

bool AesGcm::acceleratedHere() {
  sodiumReady();
  return crypto_aead_aes256gcm_is_available() != 0;
}

AesGcm::AesGcm(const Key& key) {
  if (acceleratedHere()) {
    _sodium = std::make_unique<Sodium>(key);
  } else {
    _evp = std::make_unique<Evp>(key);
  }
}

AesGcm::~AesGcm() = default;

void AesGcm::seal(const unsigned char* nonce, const std::string& aad, const unsigned char* plaintext,
                  std::size_t plaintextSize, unsigned char* out) {
  const bool sealed = _sodium ? _sodium->seal(nonce, aad, plaintext, plaintextSize, out)
                              : _evp->seal(nonce, aad, plaintext, plaintextSize, out);
  if (!sealed) {
    sodium_memzero(out, plaintextSize + kTagSize);
    throw DaxoException("AES-GCM encryption failed");
  }
}

std::optional<std::string> AesGcm::open(const unsigned char* nonce, const std::string& aad,
                                        const unsigned char* sealed, std::size_t sealedSize) {
  if (sealedSize < kTagSize) return std::nullopt;
  const std::size_t cipherSize = sealedSize - kTagSize;
  std::string plaintext(cipherSize, '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(&plaintext[0]);
  const bool opened = _sodium ? _sodium->open(nonce, aad, sealed, cipherSize, out)
                              : _evp->open(nonce, aad, sealed, cipherSize, out);
  if (!opened) {
    wipe(plaintext);
    return std::nullopt;
  }
  return plaintext;
}

std::string sealAesGcm(const Key& key, const std::string& nonce, const std::string& aad,
                       const std::string& plaintext) {
  if (nonce.size() != kNonceSize) throw DaxoException("AES-GCM set-up failed");
  std::string sealed(plaintext.size() + kTagSize, '\0');
  AesGcm(key).seal(bytes(nonce), aad, bytes(plaintext), plaintext.size(),
                   reinterpret_cast<unsigned char*>(&sealed[0]));
  return sealed;
}

std::optional<std::string> openAesGcm(const Key& key, const std::string& nonce, const std::string& aad,
                                      const std::string& sealed) {
  if (nonce.size() != kNonceSize || sealed.size() < kTagSize) return std::nullopt;
  return AesGcm(key).open(bytes(nonce), aad, bytes(sealed), sealed.size());
}

void wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(&secret[0], secret.size());
  secret.clear();
}

}  // namespace Vexa
