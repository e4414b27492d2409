#pragma once

#include <string>

namespace RIDAVIZ {
namespace Client {
namespace Platform {

// A stable text naming the current (real) user: the Base64 form of the decimal user id. It holds
// Base64 characters only and is the same on every run of the same user.
std::string getCurrentUserId();

}  // namespace Platform
}  // namespace Client
}  // namespace RIDAVIZ
