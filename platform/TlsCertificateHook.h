#pragma once

#include <curl/curl.h>

// The server certificate hook of the TLS layer under libcurl. With it installed, the hook alone
// decides whether a server is trusted: libcurl's own chain and host name checks are off, and
// during every TLS handshake the hook receives the DER encoding of the server's own certificate
// (the first of its chain). The handshake goes on only when the hook returns 1; any other answer
// ends the transfer with CURLE_PEER_FAILED_VERIFICATION. A handshake that resumes a session of
// the same handle presents no certificate and calls no hook.
namespace TlsCertificateHook {

using Hook = int (*)(const unsigned char* der, int length, void* context);

// What the handle's transfers call. It must stay valid while the handle may run a transfer.
struct Binding {
  Hook hook = nullptr;
  void* context = nullptr;
};

// Sets the options on `handle` that attach `binding`; the first failing option's code, else
// CURLE_OK. A hook must not throw.
CURLcode install(CURL* handle, const Binding* binding);

}  // namespace TlsCertificateHook
