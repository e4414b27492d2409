#pragma once

#include <cstdint>
#include <string>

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

}  // namespace Client
}  // namespace RIDAVIZ
