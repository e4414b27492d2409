// The store's cryptography uses OpenSSL's AES block cipher, its GCM mode and its SHA-256 through
// their direct interfaces, with HMAC-SHA256 (RFC 2104) and HKDF (RFC 5869) composed on SHA-256
// here. The EVP interface gives the same results (the tests check that it does), but its first
// use in a process builds OpenSSL's algorithm tables and reads its configuration: millions of
// instructions, more than a whole settings run of the program costs otherwise. The direct AES,
// though, runs without AES-NI at some 85 instructions a byte, against about one through EVP; so
// content past a few tens of KiB goes through EVP, whose cipher is fetched once, on first need.
// These direct interfaces are deprecated in OpenSSL 3.0 in favour of EVP, yet still part of it.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "VexaCrypto.h"

#include <errno.h>
#include <sys/random.h>

#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/modes.h>
#include <openssl/sha.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "DaxoExceptions.h"

namespace Vexa {

namespace {

using Daxo::EXCEPTIONS::DaxoException;

constexpr char kKeyInfo[] = "VEXA store keys v1";
constexpr char kIndexKeyInfo[] = "VEXA store index v1";
constexpr std::size_t kBlockSize = 64;  // SHA-256's input block
constexpr std::size_t kDigestSize = SHA256_DIGEST_LENGTH;

const unsigned char* bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// From this size on, EVP's accelerated AES-GCM repays its one fetch: the fetch costs about as many
// instructions as the direct AES spends on some 60 KiB.
constexpr std::size_t kEvpFromSize = std::size_t{64} * 1024;

bool useEvp(std::size_t size) { return size >= kEvpFromSize; }

// OpenSSL's AES-256-GCM, fetched on first use and kept for the process.
const EVP_CIPHER& evpAesGcm() {
  // The process's end frees everything; OpenSSL's own exit handler would only cost time.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  static const std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
      EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr), EVP_CIPHER_free);
  if (!cipher) throw DaxoException("AES-GCM is not available");
  return *cipher;
}

}  // namespace

StoreKeys::~StoreKeys() {
  OPENSSL_cleanse(content.data(), content.size());
  OPENSSL_cleanse(check.data(), check.size());
  OPENSSL_cleanse(index.data(), index.size());
}

// The inner and outer hashes after the key's padded blocks (RFC 2104).
struct HmacSha256::State {
  SHA256_CTX inner;
  SHA256_CTX outer;
};

HmacSha256::HmacSha256(std::string_view key) : _state(std::make_unique<State>()) {
  unsigned char block[kBlockSize] = {};
  if (key.size() > kBlockSize) {
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, key.data(), key.size());
    SHA256_Final(block, &context);
    OPENSSL_cleanse(&context, sizeof context);
  } else {
    std::copy(key.begin(), key.end(), block);
  }
  unsigned char pad[kBlockSize];
  for (std::size_t i = 0; i < kBlockSize; ++i) pad[i] = block[i] ^ 0x36;
  SHA256_Init(&_state->inner);
  SHA256_Update(&_state->inner, pad, kBlockSize);
  for (std::size_t i = 0; i < kBlockSize; ++i) pad[i] = block[i] ^ 0x5c;
  SHA256_Init(&_state->outer);
  SHA256_Update(&_state->outer, pad, kBlockSize);
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(pad, sizeof pad);
}

HmacSha256::HmacSha256(const Key& key)
    : HmacSha256(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())) {}

HmacSha256::~HmacSha256() { OPENSSL_cleanse(_state.get(), sizeof *_state); }

std::string HmacSha256::mac(std::string_view data) const {
  unsigned char inner[kDigestSize];
  unsigned char outer[kDigestSize];
  SHA256_CTX context = _state->inner;
  SHA256_Update(&context, data.data(), data.size());
  SHA256_Final(inner, &context);
  context = _state->outer;
  SHA256_Update(&context, inner, kDigestSize);
  SHA256_Final(outer, &context);
  std::string mac(reinterpret_cast<const char*>(outer), kDigestSize);
  OPENSSL_cleanse(inner, sizeof inner);
  OPENSSL_cleanse(outer, sizeof outer);
  OPENSSL_cleanse(&context, sizeof context);
  return mac;
}

std::string hmacSha256(const std::string& key, std::string_view data) { return HmacSha256(key).mac(data); }

std::string hmacSha256(const Key& key, std::string_view data) { return HmacSha256(key).mac(data); }

std::string sha256(std::string_view data) {
  // Not the one-shot SHA256(), which goes through EVP and its fetch.
  unsigned char digest[kDigestSize];
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, data.data(), data.size());
  SHA256_Final(digest, &context);
  return std::string(reinterpret_cast<const char*>(digest), kDigestSize);
}

namespace {

// HKDF's expansion (RFC 5869, 2.3) under the pseudo-random key that `prk` is keyed with.
std::string hkdfExpand(const HmacSha256& prk, const std::string& info, std::size_t length) {
  if (length > 255 * kDigestSize) throw DaxoException("HKDF output too long");
  std::string output;
  std::string block;
  for (unsigned char counter = 1; output.size() < length; ++counter) {
    std::string previous = block;
    block = prk.mac(previous + info + static_cast<char>(counter));
    wipe(previous);
    output += block;
  }
  wipe(block);
  output.resize(length);
  return output;
}

// HKDF's extraction (RFC 5869, 2.2), ready to expand.
std::unique_ptr<HmacSha256> hkdfExtract(const std::string& inputKey, const std::string& salt) {
  std::string pseudoRandomKey = hmacSha256(salt, inputKey);
  auto prk = std::make_unique<HmacSha256>(pseudoRandomKey);
  wipe(pseudoRandomKey);
  return prk;
}

}  // namespace

std::string hkdfSha256(const std::string& inputKey, const std::string& salt, const std::string& info,
                       std::size_t length) {
  if (length > 255 * kDigestSize) throw DaxoException("HKDF output too long");
  return hkdfExpand(*hkdfExtract(inputKey, salt), info, length);
}

StoreKeys deriveKeys(const std::string& passphrase, const std::string& salt) {
  const std::unique_ptr<HmacSha256> prk = hkdfExtract(passphrase, salt);
  std::string material = hkdfExpand(*prk, kKeyInfo, 2 * kKeySize);
  StoreKeys keys;
  std::copy(material.begin(), material.begin() + kKeySize, keys.content.begin());
  std::copy(material.begin() + kKeySize, material.end(), keys.check.begin());
  wipe(material);
  material = hkdfExpand(*prk, kIndexKeyInfo, kKeySize);
  std::copy(material.begin(), material.end(), keys.index.begin());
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

// The direct interface: OpenSSL's AES block cipher under its GCM mode.
class AesGcm::Direct {
 public:
  explicit Direct(const Key& key) {
    if (AES_set_encrypt_key(key.data(), 256, &_aes) != 0) throw DaxoException("AES-GCM set-up failed");
    _gcm = CRYPTO_gcm128_new(&_aes, reinterpret_cast<block128_f>(AES_encrypt));
    if (_gcm == nullptr) {
      OPENSSL_cleanse(&_aes, sizeof _aes);
      throw DaxoException("AES-GCM set-up failed");
    }
  }
  ~Direct() {
    CRYPTO_gcm128_release(_gcm);  // wipes the context
    OPENSSL_cleanse(&_aes, sizeof _aes);
  }
  Direct(const Direct&) = delete;
  Direct& operator=(const Direct&) = delete;

  bool seal(const unsigned char* nonce, const std::string& aad, const unsigned char* in, std::size_t size,
            unsigned char* out) {
    CRYPTO_gcm128_setiv(_gcm, nonce, kNonceSize);
    if (CRYPTO_gcm128_aad(_gcm, bytes(aad), aad.size()) != 0 ||
        CRYPTO_gcm128_encrypt(_gcm, in, out, size) != 0) {
      return false;
    }
    CRYPTO_gcm128_tag(_gcm, out + size, kTagSize);
    return true;
  }
  bool open(const unsigned char* nonce, const std::string& aad, const unsigned char* in, std::size_t size,
            unsigned char* out) {
    CRYPTO_gcm128_setiv(_gcm, nonce, kNonceSize);
    return CRYPTO_gcm128_aad(_gcm, bytes(aad), aad.size()) == 0 &&
           CRYPTO_gcm128_decrypt(_gcm, in, out, size) == 0 &&
           CRYPTO_gcm128_finish(_gcm, in + size, kTagSize) == 0;
  }

 private:
  AES_KEY _aes;
  GCM128_CONTEXT* _gcm = nullptr;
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

AesGcm::AesGcm(const Key& key, std::size_t totalSize) {
  if (useEvp(totalSize)) {
    _evp = std::make_unique<Evp>(key);
  } else {
    _direct = std::make_unique<Direct>(key);
  }
}

AesGcm::~AesGcm() = default;

void AesGcm::seal(const unsigned char* nonce, const std::string& aad, const unsigned char* plaintext,
                  std::size_t plaintextSize, unsigned char* out) {
  const bool sealed = _evp ? _evp->seal(nonce, aad, plaintext, plaintextSize, out)
                           : _direct->seal(nonce, aad, plaintext, plaintextSize, out);
  if (!sealed) {
    OPENSSL_cleanse(out, plaintextSize + kTagSize);
    throw DaxoException("AES-GCM encryption failed");
  }
}

std::optional<std::string> AesGcm::open(const unsigned char* nonce, const std::string& aad,
                                        const unsigned char* sealed, std::size_t sealedSize) {
  if (sealedSize < kTagSize) return std::nullopt;
  const std::size_t cipherSize = sealedSize - kTagSize;
  std::string plaintext(cipherSize, '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(&plaintext[0]);
  const bool opened = _evp ? _evp->open(nonce, aad, sealed, cipherSize, out)
                           : _direct->open(nonce, aad, sealed, cipherSize, out);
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
  AesGcm(key, plaintext.size())
      .seal(bytes(nonce), aad, bytes(plaintext), plaintext.size(),
            reinterpret_cast<unsigned char*>(&sealed[0]));
  return sealed;
}

std::optional<std::string> openAesGcm(const Key& key, const std::string& nonce, const std::string& aad,
                                      const std::string& sealed) {
  if (nonce.size() != kNonceSize || sealed.size() < kTagSize) return std::nullopt;
  return AesGcm(key, sealed.size() - kTagSize).open(bytes(nonce), aad, bytes(sealed), sealed.size());
}

void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(&secret[0], secret.size());
  secret.clear();
}

}  // namespace Vexa
