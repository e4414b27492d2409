#pragma once

#include <sys/types.h>

#include <string>

namespace RIDAVIZ {
namespace Client {
namespace Platform {

// A stable text naming the current (real) user: the Base64 form of the decimal user id. It holds
// Base64 characters only and is the same on every run of the same user.
std::string getCurrentUserId();

// The text getCurrentUserId gives for the user `uid`. It names the user's secure storage, so it
// must never change from one version to the next.
std::string getUserId(uid_t uid);

}  // namespace Platform
}  // namespace Client
}  // namespace RIDAVIZ
