#pragma once

#include <cstdint>

// Names of the error codes the client raises or reads. The texts the user sees live in the one
// message table (getErrorMessage); a test walks this list and checks that every name has its text.
// clang-format off
#define RIDAVIZ_ERROR_CODES(X) \
  X(kSuccess, 0x0) \
  X(kNotSupported, 0x1) \
  X(kTimedOut, 0x3) \
  X(kOperationNotCompleted, 0x4) \
  X(kInvalidParameters, 0x5) \
  X(kUnexpected, 0x1000002) \
  X(kConnectFailed, 0x100000a) \
  X(kSecureConnectFailed, 0x100000b) \
  X(kBadResponse, 0x100000c) \
  X(kSettingsNotEstablished, 0x100000d) \
  X(kSettingsReadFailed, 0x100000e) \
  X(kSettingsWriteFailed, 0x100000f) \
  X(kSettingsCorrupted, 0x1000010) \
  X(kCredentialsRequired, 0x1000011) \
  X(kAddressNotInSettings, 0x1000012) \
  X(kSyntaxError, 0x1000018) \
  X(kHostNotResolved, 0x100001b) \
  X(kInvalidFileName, 0x100001c) \
  X(kInvalidFileType, 0x100001d) \
  X(kFileOpenFailed, 0x100001e) \
  X(kFileAccessFailed, 0x100001f) \
  X(kNotEnoughDiskSpace, 0x1000020) \
  X(kHomeStatusFailed, 0x1000030) \
  X(kCertificateNotTrusted, 0x1000100) \
  X(kSslInitFailed, 0x1000101) \
  X(kGotNothing, 0x1000102) \
  X(kCertificateExpired, 0x1000103) \
  X(kCertificateStoreFailed, 0x1000200) \
  X(kCertificateReadFailed, 0x1000201) \
  X(kCertificateEncodeFailed, 0x1000202) \
  X(kCertificateImportFailed, 0x1000203) \
  X(kCertificateExpiredNotSaved, 0x1000204) \
  X(kObjectNotFound, 0x1000300) \
  X(kMethodNotAllowed, 0x1000301) \
  X(kServerUnavailable, 0x1000302) \
  X(kServerInternalError, 0x1000303) \
  X(kFileExists, 0x1000304) \
  X(kIncomplete, 0x13ffffe) \
  X(kAccessDenied, 0x6000001)
// clang-format on

namespace RIDAVIZ {
namespace Utils {
namespace ErrorCode {

#define RIDAVIZ_ERROR_CODE_CONSTANT(name, value) constexpr int32_t name = value;
RIDAVIZ_ERROR_CODES(RIDAVIZ_ERROR_CODE_CONSTANT)
#undef RIDAVIZ_ERROR_CODE_CONSTANT

}  // namespace ErrorCode
}  // namespace Utils
}  // namespace RIDAVIZ
