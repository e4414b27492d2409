#include "TlsCertificateHook.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <string>

namespace TlsCertificateHook {

namespace {

// The checks of the connection's security level that a verified chain would apply to the server's
// own certificate: its key, and (unless it signs itself) the digest of its signature.
bool passesSecurityLevel(SSL* ssl, X509* certificate, std::string& reason) {
  if (!ssl) return true;
  using SecurityCallback = int (*)(const SSL*, const SSL_CTX*, int, int, int, void*, void*);
  SecurityCallback allowed = SSL_get_security_callback(ssl);
  if (!allowed) return true;
  void* data = SSL_get0_security_ex_data(ssl);
  const int level = SSL_get_security_level(ssl);
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  const int keyBits = key ? EVP_PKEY_get_security_bits(key) : -1;
  if (!allowed(ssl, nullptr, SSL_SECOP_PEER | SSL_SECOP_EE_KEY, keyBits, 0, certificate, data)) {
    reason = "Server certificate key too weak for security level " + std::to_string(level) + " (" +
             std::to_string(keyBits) + " security bits)";
    return false;
  }
  if ((X509_get_extension_flags(certificate) & EXFLAG_SS) == 0) {
    int digest = 0;
    int signatureBits = -1;
    if (!X509_get_signature_info(certificate, &digest, nullptr, &signatureBits, nullptr)) signatureBits = -1;
    if (!allowed(ssl, nullptr, SSL_SECOP_PEER | SSL_SECOP_CA_MD, signatureBits, digest, certificate, data)) {
      reason = "Server certificate signature too weak for security level " + std::to_string(level) + " (" +
               std::to_string(signatureBits) + " security bits)";
      return false;
    }
  }
  return true;
}

// Replaces OpenSSL's chain verification: called once per full handshake, with the chain the
// server sent. Only the server's own certificate is judged.
int verifyServerCertificate(X509_STORE_CTX* store, void* argument) {
  Binding* binding = static_cast<Binding*>(argument);
  X509* certificate = X509_STORE_CTX_get0_cert(store);
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  int verdict = 0;
  if (binding && binding->hook && certificate &&
      passesSecurityLevel(ssl, certificate, binding->weakCertificate)) {
    unsigned char* der = nullptr;
    int length = i2d_X509(certificate, &der);
    if (length > 0) {
      verdict = binding->hook(der, length, binding->context);
      OPENSSL_free(der);
    }
  }
  if (verdict == 1) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

void noteAlert(int, int, int contentType, const void*, size_t, SSL*, void* argument) {
  if (contentType == SSL3_RT_ALERT) static_cast<Binding*>(argument)->alertSeen = true;
}

CURLcode contextFunction(CURL*, void* sslContext, void* argument) {
  SSL_CTX* context = static_cast<SSL_CTX*>(sslContext);
  // libcurl turned peer verification off (the handle's VERIFYPEER is 0); on again, so that the
  // server must present a certificate and the callback's verdict ends a refused handshake.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(context, verifyServerCertificate, argument);
  SSL_CTX_set_msg_callback(context, noteAlert);
  SSL_CTX_set_msg_callback_arg(context, argument);
  return CURLE_OK;
}

}  // namespace

CURLcode install(CURL* handle, Binding* binding) {
  binding->weakCertificate.clear();
  binding->alertSeen = false;
  CURLcode code = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, contextFunction);
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, binding);
  return code;
}

}  // namespace TlsCertificateHook
