// Where the texture service is: a build-time origin, or VELVRA_SERVICE_URL for a mirror, a
// staging service, the demo and the tests.
#pragma once

#include <string>
#include <string_view>

namespace vlv {

// The origin (scheme, host, optional port; no path, no trailing slash) every request path is
// appended to.
std::string serviceBaseUrl();

// True for an https:// origin, or an http:// one whose host is a loopback address.
bool isAcceptableServiceOrigin(std::string_view origin);

}  // namespace vlv
