#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CLICertificateStore.h"

namespace RIDAVIZ {
namespace Client {

class Console;

// Decides (CertificateDecision) by the certificate policy (CertificatePolicy); the interactive policy asks at
// the console, showing `certificateText` (the certificate's plain block). An expired certificate cannot be
// stored: the store policy then accepts it for this run only, and the dialogue neither offers nor
// takes the answer 3. Enter alone accepts for this run; the end of the input with no answer rejects,
// so that a run nobody watches never trusts a certificate.
int decideUntrustedCertificate(int32_t sslPolicy, bool expired, const std::string& certificateText,
                               Console& console);

// What a connection that serves many commands remembers of the server certificates it decided, by
// their DER bytes: one accepted is accepted again and one rejected is rejected again, without a
// question; the one accepted last is in use, and another one is a change.
class CertificateMemory {
 public:
  enum Recall { Unknown, Accepted, Rejected };

  Recall recall(const std::string& der) const;
  // Remembers `der` as accepted; it becomes the certificate in use.
  void accept(const std::string& der);
  void reject(const std::string& der);
  // The certificate in use when `der` is another one; nothing when none is in use or it is `der`.
  std::optional<std::string> replaced(const std::string& der) const;

 private:
  std::set<std::string> _accepted;
  std::set<std::string> _rejected;
  std::optional<std::string> _inUse;
};

// The first judgement of a server certificate on a connection that serves many commands: with
// pinned fingerprints the pins alone decide (`fingerprint` is one of them, or the certificate is
// refused); without, a certificate the connection decided before gets that decision again; Ask
// leaves it to the store and the certificate policy.
enum class RememberedVerdict { Accept, Refuse, Ask };
RememberedVerdict judgeRememberedCertificate(const std::vector<std::string>& pinnedFingerprints,
                                             const std::string& fingerprint,
                                             CertificateMemory::Recall recall);

// The lines shown before the question about a certificate that replaced the one in use during a
// batch: the news, then the two SHA-256 fingerprints (getSha256Fingerprint's form).
std::string certificateChangedText(const std::string& fingerprintBefore, const std::string& fingerprintNow);

// The reason given with a refused server certificate that nobody was asked about: its fingerprint
// and the two ways to trust it.
std::string refusedCertificateReason(const std::string& fingerprint);

}  // namespace Client
}  // namespace RIDAVIZ
