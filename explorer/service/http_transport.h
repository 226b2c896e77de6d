// The one blocking HTTP operation of the program (libcurl on Linux, WinHTTP on Windows).
// Background threads only: a call can block for tens of seconds. Connections are kept open
// between calls and shared by the calls of every thread (HTTP/1.1 keep-alive, HTTP/2 streams).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "explorer/service/http_limits.h"

struct HttpHeader {
  std::string name;
  std::string value;
};

// (bytes received so far, Content-Length or 0) -> false stops the transfer now. Called once per
// received chunk.
using ProgressFn = std::function<bool(std::uint64_t, std::uint64_t)>;

// -> true stops the transfer now. Asked about ten times a second for as long as the call waits
// (connecting, for the response, for the next chunk), so that a stalled transfer can be ended
// by another thread's flag without waiting for the next chunk or a time-out.
using StopFn = std::function<bool()>;

struct HttpResponse {
  std::int32_t status = 0;  // 0: no usable response at all
  std::string body;         // raw bytes; empty after every failure
};

// Sends one request and reads the whole body under maxBytes (inclusive). Every failure - URL,
// connection, TLS, time-out, a limit passed, body over the cap, body shorter or longer than its
// Content-Length, chunked body cut short of its last chunk, progress or stop - is status 0 with
// an empty body. Non-200 statuses come back with their body; redirects are not followed.
// Whatever the limits, 10 s to connect and 20 s without any data end the call.
HttpResponse httpRequest(std::string_view method, std::string_view url, const std::vector<HttpHeader>& headers,
                         std::string_view body, std::uint64_t maxBytes, const ProgressFn& onProgress,
                         const StopFn& stop = {}, const HttpLimits& limits = {});

// True once an answer has come over HTTP/2, whose one connection carries many requests at once:
// then more requests in flight together cost no more connections.
bool httpMultiplexes();
