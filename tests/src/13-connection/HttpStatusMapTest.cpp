/*
 * Pins how HTTP status numbers map to client error codes, and which statuses carry an array of
 * errors.
 */
#include "HttpStatusMap.h"

#include <gtest/gtest.h>

#include "ErrorCodes.h"

using namespace RIDAVIZ::Client;
namespace ErrorCode = RIDAVIZ::Utils::ErrorCode;

// Only the six listed statuses have a code of their own; neighbours such as 400, 401 and 502,
// success statuses and zero all map to nullopt.
TEST(HttpStatusMap, FailingStatusesWithACodeOfTheirOwn) {
  struct Case {
    long status;
    std::optional<int32_t> code;
  } cases[] = {
      {403, ErrorCode::kAccessDenied},
      {404, ErrorCode::kObjectNotFound},
      {405, ErrorCode::kMethodNotAllowed},
      {500, ErrorCode::kServerInternalError},
      {503, ErrorCode::kServerUnavailable},
      {599, ErrorCode::kFileExists},
      {400, std::nullopt},
      {401, std::nullopt},
      {502, std::nullopt},
      {200, std::nullopt},
      {298, std::nullopt},
      {0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(errorCodeOfHttpStatus(c.status), c.code);
  }
}

// The bounds 297 and 300 sit right beside the range, so an off-by-one on either side fails.
TEST(HttpStatusMap, ArrayErrorsAre298And299Only) {
  for (long status : {0L, 200L, 297L, 300L, 399L, 499L}) EXPECT_FALSE(isArrayErrorStatus(status)) << status;
  EXPECT_TRUE(isArrayErrorStatus(298));
  EXPECT_TRUE(isArrayErrorStatus(299));
}
