#include "plugin/service_url.h"

#include <cstdlib>

// Set by the build from the cache variable VELVRA_SERVICE_URL; release builds must set it.
#ifndef VELVRA_DEFAULT_SERVICE_URL
#define VELVRA_DEFAULT_SERVICE_URL "https://textures.velvra.example"
#endif

namespace vlv {
namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f'); }
bool isLetterOrDigit(char c) { return isDigit(c) || (lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z'); }

// Four decimal octets 0..255; writes the first one.
bool parseIpv4(std::string_view host, int& firstOctet) {
  int octets = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    int value = 0;
    while (i < host.size() && isDigit(host[i]) && i - start < 3) value = value * 10 + (host[i++] - '0');
    if (i == start || value > 255) return false;
    if (octets == 0) firstOctet = value;
    if (++octets == 4) return i == host.size();
    if (i == host.size() || host[i] != '.') return false;
    ++i;
  }
}

// A DNS name or dotted IPv4 address in plain ASCII: labels of letters, digits and '-', no empty
// label. Internationalised names are given in their ASCII (punycode) form.
bool isHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t labelStart = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      const std::size_t length = i - labelStart;
      if (length == 0 || length > 63 || host[labelStart] == '-' || host[i - 1] == '-') return false;
      labelStart = i + 1;
    } else if (!isLetterOrDigit(host[i]) && host[i] != '-') {
      return false;
    }
  }
  return true;
}

bool isBracketedIpv6(std::string_view host) {
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  int colons = 0;
  for (const char c : host.substr(1, host.size() - 2)) {
    if (!isHexDigit(c) && c != ':' && c != '.') return false;
    colons += c == ':';
  }
  return colons >= 2;
}

bool isLoopbackHost(std::string_view host) {
  int firstOctet = -1;
  return equalsIgnoringCase(host, "localhost") || host == "[::1]" ||
         (parseIpv4(host, firstOctet) && firstOctet == 127);
}

}  // namespace

bool isAcceptableServiceOrigin(std::string_view origin) {
  bool secure = false;
  std::string_view authority;
  if (origin.size() > 8 && equalsIgnoringCase(origin.substr(0, 8), "https://")) {
    secure = true;
    authority = origin.substr(8);
  } else if (origin.size() > 7 && equalsIgnoringCase(origin.substr(0, 7), "http://")) {
    authority = origin.substr(7);
  } else {
    return false;
  }

  // Split host and port; an IPv6 literal keeps its brackets.
  std::string_view host = authority;
  std::string_view port;
  const std::size_t close = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    long value = 0;
    for (const char c : port) {
      if (!isDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
  }
  // Anything after the authority (a path, even "/", a query, user info) is refused: request
  // paths are appended to the origin as they are.
  if (!isHostName(host) && !isBracketedIpv6(host)) return false;
  return secure || isLoopbackHost(host);
}

std::string serviceBaseUrl() {
  // An empty variable counts as unset: Windows cannot tell the two apart.
  const char* override = std::getenv("VELVRA_SERVICE_URL");
  const std::string_view chosen = override != nullptr && *override != '\0' ? override : VELVRA_DEFAULT_SERVICE_URL;
  // Never fall back to another host: an unacceptable origin leaves no service at all, and every
  // request then fails as a lost connection.
  return isAcceptableServiceOrigin(chosen) ? std::string(chosen) : std::string();
}

}  // namespace vlv
