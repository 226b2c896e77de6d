// The request's limits, the same on both transports: both ask stop about ten times a second
// while they wait and call progress for each chunk, so a limit passed ends the call there,
// as a cancel does, and it fails like a time-out (status 0).
#include "explorer/service/http_transport.h"

#include "explorer/service/http_transport_platform.h"

HttpResponse httpRequest(std::string_view method, std::string_view url, const std::vector<HttpHeader>& headers,
                         std::string_view body, std::uint64_t maxBytes, const ProgressFn& onProgress,
                         const StopFn& stop, const HttpLimits& limits) {
  if (!limits.any()) return platformHttpRequest(method, url, headers, body, maxBytes, onProgress, stop);
  LimitWatch watch(limits, LimitWatch::Clock::now());
  std::uint64_t received = 0;  // both functions run on this thread, inside the call
  const ProgressFn progress = [&](std::uint64_t bytes, std::uint64_t length) {
    received = bytes;
    if (watch.passed(LimitWatch::Clock::now(), bytes)) return false;
    return !onProgress || onProgress(bytes, length);
  };
  const StopFn stopped = [&] { return (stop && stop()) || watch.passed(LimitWatch::Clock::now(), received); };
  return platformHttpRequest(method, url, headers, body, maxBytes, progress, stopped);
}
