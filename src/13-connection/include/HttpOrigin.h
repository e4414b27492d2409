#pragma once

#include <string>

namespace RIDAVIZ {
namespace Client {

// The host part of a URL for an address as the user typed it: an IPv6 literal ("::1",
// "fe80::1%eth0", or already bracketed) goes in brackets with its zone index percent-encoded
// ("[fe80::1%25eth0]"); a name or an IPv4 address stays as it is.
std::string urlHostOf(const std::string& address);

// Whether `location` (a redirect target, absolute or relative to `current`) has the scheme, host
// and port of `origin`. A target that cannot be parsed has no origin in common with anything.
bool isSameOrigin(const std::string& origin, const std::string& current, const std::string& location);

}  // namespace Client
}  // namespace RIDAVIZ
