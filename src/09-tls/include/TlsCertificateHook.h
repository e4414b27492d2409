#pragma once

#include <curl/curl.h>

#include <string>

// The server certificate hook of the TLS layer under libcurl. With it installed, the hook decides
// whether a server is trusted: libcurl's own chain and host name checks are off, and during every
// TLS handshake the hook receives the DER encoding of the server's own certificate (the first of
// its chain). Before the hook is asked, the certificate must pass the TLS library's security level
// (the strength of its key and of its signature), as it would on a normally verified connection;
// a weak one is refused without asking, so it can never be trusted or stored. The handshake goes
// on only when the hook returns 1; any other answer ends the transfer with
// CURLE_PEER_FAILED_VERIFICATION. A handshake that resumes a session of the same handle presents
// no certificate and calls no hook.
namespace TlsCertificateHook {

using Hook = int (*)(const unsigned char* der, int length, void* context);

// What the handle's transfers call, and what the handshakes of the current exchange reported. It
// must stay valid while the handle may run a transfer.
struct Binding {
  Hook hook = nullptr;
  void* context = nullptr;
  // Why the last server certificate was refused before the hook was asked (empty: it was not).
  std::string weakCertificate;
  // Whether either side sent a TLS alert: a handshake that failed without one was cut by the peer.
  bool alertSeen = false;
};

// Sets the options on `handle` that attach `binding` and clears what it reported; the first
// failing option's code, else CURLE_OK. A hook must not throw.
CURLcode install(CURL* handle, Binding* binding);

}  // namespace TlsCertificateHook
