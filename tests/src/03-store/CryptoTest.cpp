#include "Crypto.h"

#include "StoreExceptions.h"
#include "UpgradeReader.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

Vexa::Key keyOf(const std::string& bytes) {
  Vexa::Key key{};
  std::copy(bytes.begin(), bytes.begin() + key.size(), key.begin());
  return key;
}

// OpenSSL's own implementations through EVP, as the reference.
std::string evpHmac(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &length);
  return std::string(reinterpret_cast<char*>(mac), length);
}

std::string evpSha256(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

std::string evpHkdf(std::string key, std::string salt, std::string info, std::size_t length) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                        EVP_KDF_free);
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()),
                                                                    EVP_KDF_CTX_free);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, &key[0], key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, &salt[0], salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, &info[0], info.size()),
      OSSL_PARAM_construct_end(),
  };
  std::string out(length, '\0');
  EXPECT_EQ(EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(&out[0]), length, params), 1);
  return out;
}

std::string evpSeal(const std::string& key, const std::string& nonce, const std::string& aad,
                    const std::string& plaintext) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  std::string out(plaintext.size() + 16, '\0');
  auto o = reinterpret_cast<unsigned char*>(&out[0]);
  int length = 0;
  EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, u(key), u(nonce));
  EVP_EncryptUpdate(context.get(), nullptr, &length, u(aad), static_cast<int>(aad.size()));
  EVP_EncryptUpdate(context.get(), o, &length, u(plaintext), static_cast<int>(plaintext.size()));
  EVP_EncryptFinal_ex(context.get(), o + length, &length);
  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, o + plaintext.size());
  return out;
}

TEST(Crypto, PublishedTestVectors) {
  // RFC 5869, test case 1.
  EXPECT_EQ(toHex(Vexa::hkdfSha256(std::string(22, '\x0b'), fromHex("000102030405060708090a0b0c"),
                                   fromHex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // RFC 4231, test cases 2 and 6 (a key longer than the block).
  EXPECT_EQ(toHex(Vexa::hmacSha256(std::string("Jefe"), std::string("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(toHex(Vexa::hmacSha256(std::string(131, '\xaa'),
                                   std::string("Test Using Larger Than Block-Size Key - Hash Key First"))),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Crypto, AgreesWithOpenSslEvpOnRandomInputs) {
  std::mt19937 random(12345);
  auto text = [&](std::size_t length) {
    std::string s(length, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
  };
  // Lengths around AES's block and SHA-256's block, and large ones.
  for (std::size_t length :
       {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 200u, 4097u, 65535u, 65536u, 65537u, 300001u}) {
    std::string key = text(32), nonce = text(12), aad = text(length % 50), plaintext = text(length);
    std::string macKey = text(length);
    EXPECT_EQ(Vexa::hmacSha256(macKey, plaintext), evpHmac(macKey, plaintext)) << length;
    EXPECT_EQ(Vexa::sha256(plaintext), evpSha256(plaintext)) << length;
    std::string salt = text(length % 70), info = text(length % 30);
    EXPECT_EQ(Vexa::hkdfSha256(key, salt, info, 64), evpHkdf(key, salt, info, 64)) << length;
    std::string sealed = Vexa::sealAesGcm(keyOf(key), nonce, aad, plaintext);
    EXPECT_EQ(sealed, evpSeal(key, nonce, aad, plaintext)) << length;
    auto opened = Vexa::openAesGcm(keyOf(key), nonce, aad, sealed);
    ASSERT_TRUE(opened) << length;
    EXPECT_EQ(*opened, plaintext);
  }
}

TEST(Crypto, OneObjectSealsAndOpensManyRecords) {
  std::mt19937 random(777);
  auto text = [&](std::size_t length) {
    std::string s(length, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
  };
  const std::string key = text(32);
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  for (int total : {1, 2}) {
    Vexa::AesGcm gcm(keyOf(key));
    std::vector<std::string> nonces, aads, plaintexts, sealed;
    for (std::size_t length : {0u, 1u, 16u, 33u, 200u, 70000u, 5u}) {
      nonces.push_back(text(12));
      aads.push_back(text(length % 40));
      plaintexts.push_back(text(length));
      std::string out(length + 16, '\0');
      gcm.seal(u(nonces.back()), aads.back(), u(plaintexts.back()), length,
               reinterpret_cast<unsigned char*>(&out[0]));
      EXPECT_EQ(out, evpSeal(key, nonces.back(), aads.back(), plaintexts.back())) << total << " " << length;
      sealed.push_back(out);
    }
    // Opened by the same object, in another order, with failures in between that leave it usable.
    for (std::size_t i = sealed.size(); i-- > 0;) {
      std::string bad = sealed[i];
      bad[bad.size() - 1] = static_cast<char>(bad[bad.size() - 1] ^ 1);
      EXPECT_FALSE(gcm.open(u(nonces[i]), aads[i], u(bad), bad.size())) << total << " " << i;
      EXPECT_FALSE(gcm.open(u(nonces[i]), aads[i] + "x", u(sealed[i]), sealed[i].size()))
          << total << " " << i;
      EXPECT_EQ(gcm.open(u(nonces[i]), aads[i], u(sealed[i]), sealed[i].size()), plaintexts[i])
          << total << " " << i;
    }
    EXPECT_FALSE(gcm.open(u(nonces[0]), aads[0], u(sealed[0]), 15));
  }
}

TEST(Crypto, AnyChangeFailsAuthenticationOfLargeContent) {
  const Vexa::Key key = keyOf(std::string(32, 'k'));
  const std::string nonce(12, 'n'), aad = "header";
  const std::string sealed = Vexa::sealAesGcm(key, nonce, aad, std::string(200000, 'x'));
  for (std::size_t i :
       {std::size_t{0}, std::size_t{100000}, sealed.size() - 17, sealed.size() - 16, sealed.size() - 1}) {
    std::string bad = sealed;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_FALSE(Vexa::openAesGcm(key, nonce, aad, bad)) << i;
  }
  EXPECT_FALSE(Vexa::openAesGcm(key, nonce, "Header", sealed));
  EXPECT_FALSE(Vexa::openAesGcm(key, nonce, aad, sealed.substr(0, sealed.size() - 1)));
  EXPECT_EQ(Vexa::openAesGcm(key, nonce, aad, sealed), std::string(200000, 'x'));
}

TEST(Crypto, AnyChangeFailsAuthentication) {
  const Vexa::Key key = keyOf(std::string(32, 'k'));
  const std::string nonce(12, 'n'), aad = "header", sealed = Vexa::sealAesGcm(key, nonce, aad, "secret text");
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    std::string bad = sealed;
    bad[i] = static_cast<char>(bad[i] ^ 0x80);
    EXPECT_FALSE(Vexa::openAesGcm(key, nonce, aad, bad)) << i;
  }
  EXPECT_FALSE(Vexa::openAesGcm(key, std::string(12, 'm'), aad, sealed));
  EXPECT_FALSE(Vexa::openAesGcm(key, nonce, "Header", sealed));
  EXPECT_FALSE(Vexa::openAesGcm(keyOf(std::string(32, 'K')), nonce, aad, sealed));
  EXPECT_FALSE(Vexa::openAesGcm(key, nonce, aad, sealed.substr(0, 15)));
  EXPECT_TRUE(Vexa::openAesGcm(key, nonce, aad, sealed));
}

std::string hexOf(const Vexa::Key& key) { return toHex(std::string(key.begin(), key.end())); }

TEST(Crypto, LegacyKeysAreThoseOfHkdf) {
  Vexa::StoreKeys a = Vexa::deriveLegacyKeys("pass", "salt");
  // The content and check keys are the first expansion, as before the index key was added; the
  // index key has an expansion of its own.
  const std::string first = evpHkdf("pass", "salt", "VEXA store keys v1", 64);
  EXPECT_EQ(std::string(a.content.begin(), a.content.end()), first.substr(0, 32));
  EXPECT_EQ(std::string(a.check.begin(), a.check.end()), first.substr(32));
  EXPECT_EQ(std::string(a.index.begin(), a.index.end()), evpHkdf("pass", "salt", "VEXA store index v1", 32));
}

TEST(Crypto, CurrentKeysAreBlake2bSubkeysOfTheSaltedPassphrase) {
  // Stores depend on these never changing. Made with Python's hashlib.blake2b: the master key
  // blake2b(passphrase, digest_size=32, key=salt), then each key blake2b(b"", digest_size=32,
  // key=master, salt=its number as 8 little-endian bytes + 8 zero bytes, person=b"VEXAkeys" + 8
  // zero bytes), as libsodium's crypto_kdf defines its subkeys.
  std::string salt;
  for (int i = 0; i < 32; ++i) salt.push_back(static_cast<char>(i));
  const Vexa::StoreKeys keys = Vexa::deriveKeys("MTAwMA==passphrase", salt);
  EXPECT_EQ(hexOf(keys.content), "7bd90c5a7b1d0ac190aeb44174a4ff9698f02ffda0962bc3093af31fe9725275");
  EXPECT_EQ(hexOf(keys.check), "efd8fd251aceb62205bca84c3426b2da70b1a923e68b3e5d9b0f357daa4957ab");
  EXPECT_EQ(hexOf(keys.index), "821b53811149a700cb1e634496a005176bde3c37036f4fbb055c2803ac721587");

  std::string otherSalt = salt;
  otherSalt[31] = 'x';
  EXPECT_NE(Vexa::deriveKeys("MTAwMA==passphrase", otherSalt).content, keys.content);
  EXPECT_NE(Vexa::deriveKeys("MTAwMA==passphrasf", salt).content, keys.content);
  EXPECT_NE(Vexa::deriveLegacyKeys("MTAwMA==passphrase", salt).content, keys.content);
  // A salt is always a store's 32 random bytes.
  EXPECT_THROW(Vexa::deriveKeys("pass", "salt"), Daxo::EXCEPTIONS::DaxoException);
}

TEST(Crypto, RandomBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(seen.insert(Vexa::randomBytes(12)).second);
  EXPECT_EQ(Vexa::randomBytes(0), "");
  EXPECT_EQ(Vexa::randomBytes(1000).size(), 1000u);
}

}  // namespace
