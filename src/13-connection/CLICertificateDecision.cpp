/*
 * Turns the connection's policy into a CertificateDecision for a server certificate the store does
 * not trust, asking at the console when the policy is interactive. CertificateMemory keeps, per
 * DER string, whether it was accepted or rejected and which accepted one is in use, so a later
 * handshake in the same batch can reuse the verdict and notice a changed certificate.
 * judgeRememberedCertificate combines that recall with pinned fingerprints, and the two text
 * helpers build the messages for a changed or refused certificate.
 */
#include "CLICertificateDecision.h"

#include <algorithm>

#include "CLIConnectionInfo.h"
#include "CLIConsole.h"
#include "CLITrace.h"

namespace RIDAVIZ {
namespace Client {

namespace {

int askUser(bool expired, const std::string& certificateText, Console& console) {
  CLI_TRACE_SCOPE();
  CLI_TRACE_DEBUG("Entering interactive mode");
  console.write("Remote certificate:\n");
  // A newline is appended only when the text lacks one, so the menu always starts on its own line.
  console.write(certificateText.empty() || certificateText.back() == '\n' ? certificateText
                                                                          : certificateText + "\n");
  console.write("Would you like to:\n");
  console.write("  [1] Accept the certificate for this session\n");
  console.write("  [2] Reject the certificate\n");
  // Option 3 is offered only for a certificate still in its validity, since the store refuses to
  // keep an expired one.
  if (!expired) console.write("  [3] Accept and store\n");

  std::string answer;
  for (;;) {
    console.write("Please input your selection (The default selection is [1]): ");
    answer.clear();
    // An answer cut off by the end of the input ("3" without a line end) is still an answer. The
    // end of the input itself is none: nobody saw the certificate, so nothing may trust it.
    if (!console.readLine(answer) && answer.empty()) {
      console.write("\n");
      CLI_TRACE_DEBUG("Rejecting certificate <input ended without a selection>");
      return kRejectCertificate;
    }
    // An empty line takes the default [1]; "3" for an expired certificate, or any other text, asks
    // again.
    if (answer.empty() || answer == "1" || answer == "2" || (answer == "3" && !expired)) break;
  }
  if (answer.empty() || answer == "1") {
    CLI_TRACE_DEBUG("Accepting certificate <based on user selection>");
    return kAcceptCertificateOnce;
  }
  if (answer == "3") {
    CLI_TRACE_DEBUG("Accepting & saving certificate <based on user selection>");
    return kAcceptAndStoreCertificate;
  }
  return kRejectCertificate;
}

}  // namespace

int decideUntrustedCertificate(int32_t sslPolicy, bool expired, const std::string& certificateText,
                               Console& console) {
  CLI_TRACE_SCOPE();
  switch (sslPolicy) {
    case CP_ACCEPT:
      CLI_TRACE_DEBUG("Accepting certificate <based on CP_ACCEPT policy>");
      return kAcceptCertificateOnce;
    case CP_REJECT:
      CLI_TRACE_DEBUG("Rejecting certificate <based on CP_REJECT policy>");
      return kRejectCertificate;
    case CP_STORE:
      // Storing an expired certificate would fail, so CP_STORE falls back to accepting it for this
      // session only.
      if (expired) {
        CLI_TRACE_DEBUG("Accepting certificate <based on CP_STORE policy> but expired certificate found");
        return kAcceptCertificateOnce;
      }
      CLI_TRACE_DEBUG("Accepting & saving certificate <based on CP_STORE policy>");
      return kAcceptAndStoreCertificate;
    case CP_INTERACTIVE:
      return askUser(expired, certificateText, console);
    default:
      // An unknown policy value rejects.
      return kRejectCertificate;
  }
}

CertificateMemory::Recall CertificateMemory::recall(const std::string& der) const {
  if (_accepted.count(der) != 0) return Accepted;
  if (_rejected.count(der) != 0) return Rejected;
  return Unknown;
}

void CertificateMemory::accept(const std::string& der) {
  // Accepting removes an earlier rejection, and the accepted certificate becomes the one in use.
  _rejected.erase(der);
  _accepted.insert(der);
  _inUse = der;
}

void CertificateMemory::reject(const std::string& der) {
  // A rejection never overrides an acceptance: a certificate accepted once stays accepted.
  if (_accepted.count(der) == 0) _rejected.insert(der);
}

std::optional<std::string> CertificateMemory::replaced(const std::string& der) const {
  // Gives the earlier certificate in use when different bytes are now presented; empty before any
  // acceptance or for the same bytes.
  if (_inUse && *_inUse != der) return _inUse;
  return std::nullopt;
}

std::string certificateChangedText(const std::string& fingerprintBefore, const std::string& fingerprintNow) {
  return "The server's certificate changed during this batch\n"
         "Earlier SHA-256: " +
         fingerprintBefore + "\nNow SHA-256:     " + fingerprintNow + "\n";
}

std::string refusedCertificateReason(const std::string& fingerprint) {
  return "the server's certificate was refused (SHA-256: " + fingerprint +
         "); if it is the server's, pin it with --pin-sha256 or trust it with ridaviz -certImport";
}

RememberedVerdict judgeRememberedCertificate(const std::vector<std::string>& pinnedFingerprints,
                                             const std::string& fingerprint,
                                             CertificateMemory::Recall recall) {
  // When any pin is set, only the pins decide: the fingerprint must equal one entry, and
  // remembered acceptance or rejection is ignored.
  if (!pinnedFingerprints.empty()) {
    return std::find(pinnedFingerprints.begin(), pinnedFingerprints.end(), fingerprint) !=
                   pinnedFingerprints.end()
               ? RememberedVerdict::Accept
               : RememberedVerdict::Refuse;
  }
  switch (recall) {
    case CertificateMemory::Accepted:
      return RememberedVerdict::Accept;
    case CertificateMemory::Rejected:
      return RememberedVerdict::Refuse;
    case CertificateMemory::Unknown:
      break;
  }
  // With nothing remembered, the certificate goes to the policy or the user.
  return RememberedVerdict::Ask;
}

}  // namespace Client
}  // namespace RIDAVIZ
