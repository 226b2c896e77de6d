// httpRequest on WinHTTP, synchronous. Each call opens and closes its own handles, so nothing
// (connections included) is shared between calls or threads.
#include "explorer/service/http_transport.h"

#include <windows.h>
#include <winhttp.h>

#include <climits>

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif
#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

namespace {

constexpr DWORD kHostUnits = 256;
constexpr DWORD kPathUnits = 2048;
constexpr DWORD kReadChunk = 65536;

std::wstring wide(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (units <= 0) return {};
  std::wstring out(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), units);
  return out;
}

// The three handles of one call, closed request first.
struct Handles {
  HINTERNET root = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    if (request != nullptr) WinHttpCloseHandle(request);
    if (connection != nullptr) WinHttpCloseHandle(connection);
    if (root != nullptr) WinHttpCloseHandle(root);
  }
};

DWORD queryNumber(HINTERNET request, DWORD query) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (!WinHttpQueryHeaders(request, query | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &value, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  return value;
}

}  // namespace

HttpResponse httpRequest(std::string_view method, std::string_view url, const std::vector<HttpHeader>& headers,
                         std::string_view body, std::uint64_t maxBytes, const ProgressFn& onProgress) {
  if (body.size() > MAXDWORD) return {};

  // Host, port and path; parts too long for their buffers fail here, before anything is sent.
  std::wstring wideUrl = wide(url);
  if (wideUrl.empty() || wideUrl.size() > MAXDWORD) return {};
  wchar_t host[kHostUnits];
  wchar_t path[kPathUnits];
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host;
  parts.dwHostNameLength = kHostUnits;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = kPathUnits;
  if (!WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts)) return {};
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  Handles h;
  // A root handle of our own, with the system's proxy settings.
  h.root = WinHttpOpen(L"Velvra", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS, 0);
  if (h.root == nullptr) return {};
  // Resolve, connect, send, receive.
  if (!WinHttpSetTimeouts(h.root, 10000, 10000, 20000, 20000)) return {};
  // Waiting for the response headers has a limit of its own, which Wine does not take from the
  // receive time-out: a server that never answers would hold the call far longer than 20 s.
  DWORD headersTimeout = 20000;
  WinHttpSetOption(h.root, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersTimeout, sizeof(headersTimeout));
  // TLS 1.2 or 1.3; systems that do not know 1.3 refuse the pair, then 1.2 alone.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(h.root, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(h.root, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
  }
  h.connection = WinHttpConnect(h.root, host, parts.nPort, 0);
  if (h.connection == nullptr) return {};
  const std::wstring verb = wide(method);
  if (verb.empty()) return {};
  h.request = WinHttpOpenRequest(h.connection, verb.c_str(), path, nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  if (h.request == nullptr) return {};
  // Neither cookies nor redirects: a 3xx comes back to the caller as it is.
  DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(h.request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof(disabled));
  // No connection outlives its call. Closing the handles is not enough under Wine, which keeps
  // connections in a process-wide pool: a later call could then land on a connection the
  // server has already given up.
  DWORD keepAlive = WINHTTP_DISABLE_KEEP_ALIVE;
  WinHttpSetOption(h.request, WINHTTP_OPTION_DISABLE_FEATURE, &keepAlive, sizeof(keepAlive));

  // The caller's headers, none at all when the list is empty.
  std::wstring headerBlock;
  for (const HttpHeader& header : headers) {
    headerBlock += wide(header.name) + L": " + wide(header.value) + L"\r\n";
  }
  const auto bodySize = static_cast<DWORD>(body.size());
  if (!WinHttpSendRequest(h.request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerBlock.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1),
                          body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()), bodySize,
                          bodySize, 0) ||
      !WinHttpReceiveResponse(h.request, nullptr)) {
    return {};
  }

  // Status and Content-Length (0 when absent); the body is read whatever the status.
  const DWORD status = queryNumber(h.request, WINHTTP_QUERY_STATUS_CODE);
  const DWORD expected = queryNumber(h.request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (status == 0 || status > INT_MAX) return {};

  // Read under the cap, reporting each chunk.
  HttpResponse response;
  std::string& received = response.body;
  if (expected > 0 && expected <= maxBytes) received.reserve(expected);
  std::string buffer(kReadChunk, '\0');
  while (true) {
    // Waits for the next data and reads only what has arrived. WinHttpReadData alone may wait
    // until the whole buffer is full (Wine does), which would leave progress and cancel silent
    // for a slowly arriving body.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(h.request, &available)) return {};
    DWORD read = 0;
    if (available > 0 &&
        !WinHttpReadData(h.request, buffer.data(), available < kReadChunk ? available : kReadChunk, &read)) {
      return {};
    }
    if (read == 0) break;
    if (read > maxBytes - received.size()) return {};
    received.append(buffer.data(), read);
    if (onProgress && !onProgress(received.size(), expected)) return {};
  }
  // Shorter or longer than announced: truncated.
  if (expected != 0 && expected != received.size()) return {};
  response.status = static_cast<std::int32_t>(status);
  return response;
}
