#include "TlsCertificateHook.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace TlsCertificateHook {

namespace {

// Replaces OpenSSL's chain verification: called once per full handshake, with the chain the
// server sent. Only the server's own certificate is judged.
int verifyServerCertificate(X509_STORE_CTX* store, void* argument) {
  const Binding* binding = static_cast<const Binding*>(argument);
  X509* certificate = X509_STORE_CTX_get0_cert(store);
  int verdict = 0;
  if (binding && binding->hook && certificate) {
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

CURLcode contextFunction(CURL*, void* sslContext, void* argument) {
  SSL_CTX* context = static_cast<SSL_CTX*>(sslContext);
  // libcurl turned peer verification off (the handle's VERIFYPEER is 0); on again, so that the
  // server must present a certificate and the callback's verdict ends a refused handshake.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(context, verifyServerCertificate, argument);
  return CURLE_OK;
}

}  // namespace

CURLcode install(CURL* handle, const Binding* binding) {
  CURLcode code = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, contextFunction);
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, binding);
  return code;
}

}  // namespace TlsCertificateHook
