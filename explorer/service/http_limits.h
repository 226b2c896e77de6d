// How long one request may take besides the transport's own connect and silence time-outs, and
// the limits of the program's three kinds of request. A service that keeps sending a byte now and
// then never trips the silence time-out; these end it.
#pragma once

#include <chrono>
#include <cstdint>

struct HttpLimits {
  std::chrono::milliseconds total{0};   // the whole call, from its start; 0: no limit
  std::uint64_t minBytesPerSecond = 0;  // with slowFor: a body arriving slower than this
  std::chrono::milliseconds slowFor{0};  // for this long ends; either 0: no limit

  bool any() const { return total.count() > 0 || (minBytesPerSecond > 0 && slowFor.count() > 0); }
};

// The catalog (4 MiB at most, usually far less) and a thumbnail (2 MiB at most, about 10 KB):
// small enough that a fixed total is fair. The catalog waits longer, since without it the
// window has nothing to show; past it the offline copy comes up.
inline constexpr HttpLimits catalogLimits{std::chrono::seconds(60)};
inline constexpr HttpLimits thumbnailLimits{std::chrono::seconds(30)};
// A texture of tens of MB over a slow link may take many minutes and must still finish, so no
// total: it ends only when fewer than 30 KiB arrive in 30 s. Any link that keeps above about
// 2 KiB/s is safe even with its bytes coming in 16 KiB TLS records, and 30 s is longer than the
// silence time-out, so a pause that one forgives is not ended here either.
inline constexpr HttpLimits downloadLimits{std::chrono::milliseconds(0), 1024, std::chrono::seconds(30)};

// Judges one call against its limits. The slow window restarts each time it has received its
// quota (minBytesPerSecond for every second of slowFor): a body that stays below the speed ends
// at most slowFor after it slowed down, one above it never does.
class LimitWatch {
 public:
  using Clock = std::chrono::steady_clock;

  LimitWatch(const HttpLimits& limits, Clock::time_point start)
      : limits_(limits), start_(start), windowStart_(start) {}

  // received: body bytes so far. True once a limit is passed; it stays passed.
  bool passed(Clock::time_point now, std::uint64_t received) {
    if (passed_) return true;
    if (limits_.total.count() > 0 && now - start_ >= limits_.total) return passed_ = true;
    if (limits_.minBytesPerSecond == 0 || limits_.slowFor.count() <= 0) return false;
    const std::uint64_t quota =
        limits_.minBytesPerSecond * static_cast<std::uint64_t>(limits_.slowFor.count()) / 1000;
    if (received - windowBytes_ >= quota) {
      windowStart_ = now;
      windowBytes_ = received;
      return false;
    }
    return passed_ = now - windowStart_ >= limits_.slowFor;
  }

 private:
  HttpLimits limits_;
  Clock::time_point start_;
  Clock::time_point windowStart_;
  std::uint64_t windowBytes_ = 0;
  bool passed_ = false;
};
