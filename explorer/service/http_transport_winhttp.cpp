// platformHttpRequest on WinHTTP. One session handle serves every call of the process, so its
// connections are kept between calls (HTTP/1.1 keep-alive, HTTP/2 where the system offers it);
// each call opens and closes its own connection and request handles.
//
// The handles are asynchronous so that the calling thread never blocks inside WinHTTP: it starts
// each step and waits for its completion on an event, asking stop between waits. A stop closes
// the request handle from this same thread, the handle's only user; nothing is used after that.
// What a step still pending at that point writes (the read buffer, the completion fields) lives
// in a Pending record that the callback keeps alive until WinHTTP reports the handle closed.
#include "explorer/service/http_transport_platform.h"

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>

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
constexpr DWORD kStopPollMs = 100;
// Connections to one server at most, as the Linux build keeps them.
constexpr DWORD kMaxServerConnections = 8;

std::atomic<bool> multiplexed{false};

std::wstring wide(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (units <= 0) return {};
  std::wstring out(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), units);
  return out;
}

// The handles of one call, closed request first.
struct Handles {
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    if (request != nullptr) WinHttpCloseHandle(request);
    if (connection != nullptr) WinHttpCloseHandle(connection);
  }
};

// The process's session, with the system's proxy settings; made by the first call, never closed.
HINTERNET session() {
  static std::once_flag once;
  static HINTERNET root = nullptr;
  std::call_once(once, [] {
    root = WinHttpOpen(L"Velvra", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (root == nullptr) return;
    // Resolve, connect, send, receive.
    if (!WinHttpSetTimeouts(root, 10000, 10000, 20000, 20000)) {
      WinHttpCloseHandle(root);
      root = nullptr;
      return;
    }
    // Waiting for the response headers has a limit of its own, which Wine does not take from the
    // receive time-out: a server that never answers would hold the call far longer than 20 s.
    DWORD headersTimeout = 20000;
    WinHttpSetOption(root, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersTimeout, sizeof(headersTimeout));
    // TLS 1.2 or 1.3; systems that do not know 1.3 refuse the pair, then 1.2 alone.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(root, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(root, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
    }
    // HTTP/2 where the system has it (Windows 10 1607 on); elsewhere HTTP/1.1, and the option is
    // refused.
    DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
    WinHttpSetOption(root, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof(http2));
    DWORD connections = kMaxServerConnections;
    WinHttpSetOption(root, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections, sizeof(connections));
    WinHttpSetOption(root, WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, &connections, sizeof(connections));
  });
  return root;
}

// What one request shares with WinHTTP's callback. One step is outstanding at a time; the
// callback fills the fields of its completion and then sets the event, which orders them before
// the waiting thread reads them.
struct Pending {
  HANDLE completed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD status = 0;  // the WINHTTP_CALLBACK_STATUS_ of the last completion
  DWORD bytes = 0;   // bytes available or read
  DWORD error = 0;   // of a REQUEST_ERROR
  std::wstring headers;  // the request's header block and body, which WinHTTP may read until
  std::string body;      // the response has arrived
  std::string buffer = std::string(kReadChunk, '\0');
  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    if (completed != nullptr) CloseHandle(completed);
  }
};

// The request handle's context: the callback's own reference, released when the handle closes.
using PendingRef = std::shared_ptr<Pending>;

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* ref = reinterpret_cast<PendingRef*>(context);
  if (ref == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete ref;  // no callback of this handle follows
    return;
  }
  Pending& pending = **ref;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      pending.bytes = 0;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      pending.bytes = 0;
      pending.error = info != nullptr ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      pending.bytes = info != nullptr ? *static_cast<const DWORD*>(info) : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      pending.bytes = length;
      break;
    default:
      return;  // progress notes, not completions
  }
  pending.status = status;
  SetEvent(pending.completed);
}

// Waits for the completion of the step just started: true when it is the one expected. False on
// its failure, or when stop asks for the end first (the step is then left pending).
bool await(Pending& pending, DWORD expected, const StopFn& stop) {
  while (true) {
    const DWORD woke = WaitForSingleObject(pending.completed, stop ? kStopPollMs : INFINITE);
    if (woke == WAIT_OBJECT_0) return pending.status == expected;
    if (woke != WAIT_TIMEOUT || stop()) return false;
  }
}

DWORD queryNumber(HINTERNET request, DWORD query) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (!WinHttpQueryHeaders(request, query | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &value, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  return value;
}

// A call's failure with nothing of the answer, on a connection that may have been a kept one
// the server had given up: connection lost, or no valid status line.
bool lostBeforeAnswer(const Pending& pending) {
  return pending.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR &&
         (pending.error == ERROR_WINHTTP_CONNECTION_ERROR || pending.error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
}

// One try of the call. lost: it failed as lostBeforeAnswer says.
HttpResponse attempt(const wchar_t* host, INTERNET_PORT port, const wchar_t* path, bool secure,
                     std::string_view method, const std::vector<HttpHeader>& headers, std::string_view body,
                     std::uint64_t maxBytes, const ProgressFn& onProgress, const StopFn& stop, bool& lost) {
  lost = false;
  Handles h;
  h.connection = WinHttpConnect(session(), host, port, 0);
  if (h.connection == nullptr) return {};
  const std::wstring verb = wide(method);
  if (verb.empty()) return {};
  h.request = WinHttpOpenRequest(h.connection, verb.c_str(), path, nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  if (h.request == nullptr) return {};
  // Neither cookies nor redirects: a 3xx comes back to the caller as it is.
  DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(h.request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof(disabled));

  // The callback gets its reference through the handle's context; once the callback is in place
  // the handle's closing releases it, before that this call does.
  const auto pending = std::make_shared<Pending>();
  if (pending->completed == nullptr) return {};
  auto* callbackRef = new PendingRef(pending);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(callbackRef);
  if (!WinHttpSetOption(h.request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context)) ||
      WinHttpSetStatusCallback(h.request, onStatus,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    delete callbackRef;
    return {};
  }

  // The caller's headers, none at all when the list is empty.
  for (const HttpHeader& header : headers) {
    pending->headers += wide(header.name) + L": " + wide(header.value) + L"\r\n";
  }
  pending->body = body;
  const auto bodySize = static_cast<DWORD>(body.size());
  if (!WinHttpSendRequest(h.request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : pending->headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1),
                          body.empty() ? WINHTTP_NO_REQUEST_DATA : pending->body.data(), bodySize, bodySize,
                          context) ||
      !await(*pending, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, stop) ||
      !WinHttpReceiveResponse(h.request, nullptr) ||
      !await(*pending, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, stop)) {
    lost = lostBeforeAnswer(*pending);
    return {};
  }
  DWORD used = 0;
  DWORD usedSize = sizeof(used);
  if (WinHttpQueryOption(h.request, WINHTTP_OPTION_HTTP_PROTOCOL_USED, &used, &usedSize) &&
      (used & WINHTTP_PROTOCOL_FLAG_HTTP2) != 0) {
    multiplexed.store(true, std::memory_order_relaxed);
  }

  // Status and Content-Length (0 when absent); the body is read whatever the status.
  const DWORD status = queryNumber(h.request, WINHTTP_QUERY_STATUS_CODE);
  const DWORD expected = queryNumber(h.request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (status == 0 || status > INT_MAX) return {};

  // Read under the cap, reporting each chunk.
  HttpResponse response;
  std::string& received = response.body;
  if (expected > 0 && expected <= maxBytes) received.reserve(expected);
  while (true) {
    // Waits for the next data and reads only what has arrived. WinHttpReadData alone may wait
    // until the whole buffer is full (Wine does), which would leave progress silent for a slowly
    // arriving body.
    if (!WinHttpQueryDataAvailable(h.request, nullptr) ||
        !await(*pending, WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE, stop)) {
      return {};
    }
    const DWORD available = pending->bytes;
    DWORD read = 0;
    if (available > 0) {
      if (!WinHttpReadData(h.request, pending->buffer.data(), available < kReadChunk ? available : kReadChunk,
                           nullptr) ||
          !await(*pending, WINHTTP_CALLBACK_STATUS_READ_COMPLETE, stop)) {
        return {};
      }
      read = pending->bytes;
    }
    if (read == 0) break;
    if (read > maxBytes - received.size()) return {};
    received.append(pending->buffer.data(), read);
    if (onProgress && !onProgress(received.size(), expected)) return {};
  }
  // Shorter or longer than announced: truncated.
  if (expected != 0 && expected != received.size()) return {};
  response.status = static_cast<std::int32_t>(status);
  return response;
}

}  // namespace

bool httpMultiplexes() { return multiplexed.load(std::memory_order_relaxed); }

HttpResponse platformHttpRequest(std::string_view method, std::string_view url, const std::vector<HttpHeader>& headers,
                                 std::string_view body, std::uint64_t maxBytes, const ProgressFn& onProgress,
                                 const StopFn& stop) {
  if (body.size() > MAXDWORD || session() == nullptr) return {};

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

  bool lost = false;
  HttpResponse response =
      attempt(host, parts.nPort, path, secure, method, headers, body, maxBytes, onProgress, stop, lost);
  // A kept connection the server had given up fails the call before any of the answer; a GET
  // or HEAD that fared so is sent once more, and WinHTTP no longer offers that connection.
  if (lost && (method == "GET" || method == "HEAD") && !(stop && stop())) {
    response = attempt(host, parts.nPort, path, secure, method, headers, body, maxBytes, onProgress, stop, lost);
  }
  return response;
}
