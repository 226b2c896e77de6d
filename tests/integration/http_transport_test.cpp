// httpRequest against the real local texture service (tools/texture_service), run through
// tools/texture_service/with-service, which gives each test process its own service and sets
// the VELVRA_* variables read here. The same tests run on libcurl and, under Wine, on WinHTTP.
#include "explorer/service/http_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/service_control.h"
#include "tests/support/under_wine.h"

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the service sends for {"size": n}: byte i is i % 251, so misplaced chunks show.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// Whether a client allowing exactly this version below TLS 1.2 (10: TLS 1.0, 11: TLS 1.1)
// gets through to the listener at url: shows that the listener and this machine's TLS library
// can speak it at all, so that the transport's refusal proves something.
bool oldVersionGetsThrough(const std::string& url, int version) {
  const std::size_t colon = url.rfind(':');
  const int port = colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
  if (port <= 0) return false;
#ifdef _WIN32
  // WinHTTP itself with only that version allowed: the product's stack, not another one.
  HINTERNET root = WinHttpOpen(L"Velvra", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (root == nullptr) return false;
  DWORD protocols = version == 10 ? WINHTTP_FLAG_SECURE_PROTOCOL_TLS1 : WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1;
  bool answered = false;
  if (WinHttpSetTimeouts(root, 10000, 10000, 10000, 10000) &&
      WinHttpSetOption(root, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
    HINTERNET connection = WinHttpConnect(root, L"localhost", static_cast<INTERNET_PORT>(port), 0);
    HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", L"/v1/control", nullptr, WINHTTP_NO_REFERER,
                                                        WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)
                                   : nullptr;
    answered = request != nullptr &&
               WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
               WinHttpReceiveResponse(request, nullptr);
    if (request != nullptr) WinHttpCloseHandle(request);
    if (connection != nullptr) WinHttpCloseHandle(connection);
  }
  WinHttpCloseHandle(root);
  return answered;
#else
  // A bare OpenSSL handshake pinned to that version, under the same OpenSSL configuration.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool handshake = false;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context != nullptr && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const int v = version == 10 ? TLS1_VERSION : TLS1_1_VERSION;
    SSL_CTX_set_security_level(context, 0);
    SSL* ssl = SSL_CTX_set_min_proto_version(context, v) && SSL_CTX_set_max_proto_version(context, v) &&
                       SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0")
                   ? SSL_new(context)
                   : nullptr;
    if (ssl != nullptr) {
      SSL_set_fd(ssl, fd);
      handshake = SSL_connect(ssl) == 1 && SSL_version(ssl) == v;
      SSL_free(ssl);
    }
  }
  SSL_CTX_free(context);
  close(fd);
  return handshake;
#endif
}

HttpResponse get(const std::string& url, std::uint64_t maxBytes = 1 << 20, const ProgressFn& progress = {}) {
  return httpRequest("GET", url, {}, {}, maxBytes, progress);
}

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.available()) << "run through tools/texture_service/with-service";
    base = service.base();
    service.reset();
  }

  void fault(const json& rule) { service.fault(rule); }
  // Lets a "release" trickle for path send its next piece.
  void release(const std::string& path) { service.call("POST", "/release", json{{"path", path}}.dump()); }
  // Connections the service holds open right now: {"stalls": N, "silent": N}.
  json held() { return service.call("GET", "/held"); }
  json received() { return service.requests(); }
  std::vector<std::string> receivedPaths() { return service.receivedPaths(); }

  testing_support::ServiceControl service;
  std::string base;
};

TEST_F(Transport, BodiesUnderTheCap) {
  constexpr std::size_t kSize = 200000;  // several 64 KiB reads
  struct Case {
    const char* name;
    json shape;
    std::uint64_t cap;
    bool accepted;
    std::size_t bodySize;
  };
  const Case cases[] = {
      {"exactly the cap", {{"size", kSize}}, kSize, true, kSize},
      {"one byte over the cap", {{"size", kSize}}, kSize - 1, false, 0},
      {"no Content-Length, exactly the cap", {{"size", kSize}, {"mode", "no_length"}}, kSize, true, kSize},
      {"no Content-Length, one byte over", {{"size", kSize}, {"mode", "no_length"}}, kSize - 1, false, 0},
      {"chunked, exactly the cap", {{"size", kSize}, {"chunked", 5000}}, kSize, true, kSize},
      {"chunked, one byte over", {{"size", kSize}, {"chunked", 5000}}, kSize - 1, false, 0},
      {"empty body, cap 0", {{"size", 0}}, 0, true, 0},
      {"one byte, cap 0", {{"size", 1}}, 0, false, 0},
      // The connection is framed by Content-Length: what follows it is not part of the body.
      {"bytes beyond Content-Length", {{"size", kSize}, {"mode", "extra"}, {"extra", 5000}}, kSize + 4096, true, kSize},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "/v1/textures/cap_" + std::to_string(n++) + "/1080";
    json rule = c.shape;
    rule["path"] = path;
    fault(rule);
    const HttpResponse r = get(base + path, c.cap);
    if (c.accepted) {
      EXPECT_EQ(r.status, 200) << c.name;
      EXPECT_TRUE(r.body == pattern(c.bodySize)) << c.name << ": " << r.body.size() << " bytes";
    } else {
      EXPECT_EQ(r.status, 0) << c.name;
      EXPECT_TRUE(r.body.empty()) << c.name;
    }
  }
}

TEST_F(Transport, EveryFailureIsStatusZeroWithEmptyBody) {
  struct Case {
    const char* name;
    std::string url;
    json fault;  // null: none
  };
  const std::string untrusted = env("VELVRA_TEST_UNTRUSTED_URL");
  const std::string wrongName = env("VELVRA_TEST_WRONG_NAME_URL");
  const std::string closed = env("VELVRA_TEST_CLOSED_URL");
  ASSERT_FALSE(untrusted.empty() || wrongName.empty() || closed.empty());
  const Case cases[] = {
      {"body cut short of its Content-Length", base + "/v1/textures/cut/1080",
       {{"mode", "truncate"}, {"size", 150000}, {"send", 70000}}},
      {"connection closed right after the headers", base + "/v1/textures/cut_early/4k",
       {{"mode", "truncate"}, {"size", 1000}, {"send", 0}}},
      {"connection closed without an answer", base + "/v1/catalog", {{"mode", "drop"}}},
      {"certificate of an untrusted issuer", untrusted + "/v1/catalog", nullptr},
      {"certificate for other names", wrongName + "/v1/catalog", nullptr},
      {"nothing listening", closed + "/v1/catalog", nullptr},
      {"not a URL", "not a url", nullptr},
      {"empty URL", "", nullptr},
      {"scheme other than HTTP", "ftp://localhost/v1/catalog", nullptr},
      {"host name longer than 255", "https://" + std::string(300, 'a') + ".localhost/v1/catalog", nullptr},
      {"path longer than 2047", base + "/" + std::string(3000, 'p'), nullptr},
  };
  for (const Case& c : cases) {
    if (!c.fault.is_null()) {
      json rule = c.fault;
      rule["path"] = c.url.substr(base.size());
      fault(rule);
    }
    const HttpResponse r = get(c.url);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_TRUE(r.body.empty()) << c.name << ": " << r.body.size() << " bytes";
  }
  // A refused certificate means no request was ever sent to those listeners, and an over-long
  // URL is refused before anything is sent.
  for (const json& r : received()) {
    EXPECT_EQ(r["listener"], "trusted") << r["path"];
    EXPECT_LE(r["path"].get<std::string>().size(), 2047u);
  }
}

// Registered on its own, on Linux under an OpenSSL configuration that allows TLS 1.0: only the
// transport's own minimum can refuse. Skipped where this machine cannot speak the old versions.
TEST_F(Transport, OldTlsVersionsAreRefused) {
  struct Case {
    const char* variable;
    int version;
  };
  int tried = 0;
  for (const Case& c : {Case{"VELVRA_TEST_TLS1_0_URL", 10}, Case{"VELVRA_TEST_TLS1_1_URL", 11}}) {
    const std::string url = env(c.variable);
    if (url.empty() || !oldVersionGetsThrough(url, c.version)) {
      std::printf("%s: not spoken here, nothing to refuse\n", c.variable);
      continue;
    }
    ++tried;
    const HttpResponse r = get(url + "/v1/none");
    EXPECT_EQ(r.status, 0) << c.variable;
    EXPECT_TRUE(r.body.empty()) << c.variable;
  }
  for (const json& r : received()) {
    EXPECT_NE(r["path"], "/v1/none") << "the transport's request went out over " << r["listener"];
  }
  if (tried == 0) GTEST_SKIP() << "neither TLS 1.0 nor TLS 1.1 can be spoken here: nothing to refuse";
}

// Registered on its own: under Wine it is skipped, not passed.
TEST_F(Transport, ChunkedBodyCutShortIsAFailure) {
  if (testing_support::underWine()) {
    GTEST_SKIP() << "Wine's WinHTTP takes any close of the connection as the end of a chunked body";
  }
  struct Case {
    const char* name;
    std::size_t send;  // body bytes before the connection closes
  };
  const Case cases[] = {
      {"every byte, but no terminating chunk", 150000},
      {"inside a chunk", 70001},
      {"at a chunk boundary", 4096 * 10},
  };
  for (const Case& c : cases) {
    fault({{"path", "/v1/textures/cut_chunked/1080"}, {"mode", "truncate"}, {"chunked", 4096}, {"size", 150000},
           {"send", c.send}});
    const HttpResponse r = get(base + "/v1/textures/cut_chunked/1080");
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_TRUE(r.body.empty()) << c.name << ": " << r.body.size() << " bytes";
  }
}

TEST_F(Transport, ErrorStatusesComeBackWithTheirBodies) {
  struct Case {
    json fault;
    int status;
    std::string body;  // empty: only checked to be non-empty HTML
  };
  const Case cases[] = {
      {{{"mode", "error"}, {"status", 404}, {"error", "not_found"}}, 404, R"({"error": "not_found"})"},
      {{{"mode", "error"}, {"status", 429}, {"error", "rate_limited"}}, 429, R"({"error": "rate_limited"})"},
      {{{"mode", "error"}, {"status", 500}, {"error", ""}}, 500, R"({"error": ""})"},
      {{{"mode", "html"}, {"status", 500}}, 500, ""},
      {{{"mode", "html"}, {"status", 502}}, 502, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "/v1/textures/status_" + std::to_string(n++) + "/4k";
    json rule = c.fault;
    rule["path"] = path;
    fault(rule);
    const HttpResponse r = get(base + path);
    EXPECT_EQ(r.status, c.status) << rule.dump();
    if (c.body.empty()) {
      EXPECT_EQ(r.body.rfind("<!DOCTYPE html>", 0), 0u) << r.body;
    } else {
      EXPECT_EQ(r.body, c.body);
    }
  }
}

TEST_F(Transport, RedirectIsReturnedNotFollowed) {
  for (const std::string& location : {std::string("/v1/catalog"), base + "/v1/thumbs/elsewhere"}) {
    service.reset();
    fault({{"path", "/v1/thumbs/moved"}, {"mode", "redirect"}, {"location", location}, {"body", "moved"}});
    const HttpResponse r = get(base + "/v1/thumbs/moved");
    EXPECT_EQ(r.status, 302) << location;
    EXPECT_EQ(r.body, "moved");
    EXPECT_EQ(receivedPaths(), std::vector<std::string>{"/v1/thumbs/moved"}) << location;
  }
}

TEST_F(Transport, ProgressOncePerChunkWithContentLengthOrZero) {
  constexpr std::size_t kChunk = 2000;
  constexpr std::size_t kPieces = 6;
  constexpr std::size_t kSize = kPieces * kChunk;
  struct Case {
    const char* name;
    json framing;
    bool withLength;
  };
  const Case cases[] = {
      {"Content-Length", json::object(), true},
      {"no Content-Length", {{"length", false}}, false},
      {"chunked", {{"chunked", 500}}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "/v1/textures/slow_" + std::to_string(n++) + "/1080";
    json rule = c.framing;
    rule.update({{"path", path}, {"mode", "trickle"}, {"size", kSize}, {"chunk", kChunk}, {"release", true}});
    fault(rule);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const HttpResponse r = get(base + path, kSize, [&](std::uint64_t received, std::uint64_t expected) {
      calls.emplace_back(received, expected);
      // The next piece leaves the service only now, so each piece is a read of its own.
      release(path);
      return true;
    });
    ASSERT_EQ(r.status, 200) << c.name;
    EXPECT_TRUE(r.body == pattern(kSize)) << c.name;
    ASSERT_GE(calls.size(), kPieces) << c.name;
    EXPECT_EQ(calls.back().first, kSize) << c.name;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].second, c.withLength ? kSize : 0u) << c.name << " " << i;
      if (i > 0) {
        EXPECT_GT(calls[i].first, calls[i - 1].first) << c.name << " " << i;
      }
    }
  }
}

TEST_F(Transport, ProgressStopEndsTheTransferAtOnce) {
  // The stop answers the first piece and lets the second one go: a transport that read on would
  // call again. Without a release the service would hold the rest back for good.
  const std::string path = "/v1/textures/cancel/4k";
  fault({{"path", path}, {"mode", "trickle"}, {"size", 2000}, {"chunk", 100}, {"release", true}});
  int calls = 0;
  const auto start = Clock::now();
  const HttpResponse r = get(base + path, 1 << 20, [&](std::uint64_t, std::uint64_t) {
    ++calls;
    release(path);
    return false;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(calls, 1);
  // Only a guard: waiting for the 20-second silence limit instead would take twice this.
  EXPECT_LT(secondsSince(start), 10.0);
}

TEST_F(Transport, StopEndsAStalledTransfer) {
  // The service holds each request until it is reset, so only the stop can have ended the call;
  // another thread raises the flag once the call waits, as the footer's cancel does.
  struct Case {
    const char* name;
    json fault;
    std::uint64_t receivedFirst;  // what progress must have seen before the flag goes up
  };
  const Case cases[] = {
      {"before the response", {{"mode", "stall"}, {"seconds", 3600}}, 0},
      {"mid-body", {{"mode", "stall_body"}, {"size", 50000}, {"send", 1000}, {"seconds", 3600}}, 1000},
  };
  int n = 0;
  for (const Case& c : cases) {
    service.reset();
    const std::string path = "/v1/textures/stop_" + std::to_string(n++) + "/4k";
    json rule = c.fault;
    rule["path"] = path;
    fault(rule);
    std::atomic<std::uint64_t> received{0};
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> ended{false};
    HttpResponse r;
    std::thread call([&] {
      r = httpRequest(
          "GET", base + path, {}, {}, 1 << 20,
          [&](std::uint64_t bytes, std::uint64_t) {
            received = bytes;
            return true;
          },
          [&] { return stopFlag.load(); });
      ended = true;
    });
    // Stalled: the service holds the request and progress has what was sent.
    bool stalled = false;
    for (int i = 0; i < 600 && !stalled; ++i) {
      stalled = held()["stalls"] == 1 && received == c.receivedFirst;
      if (!stalled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(stalled) << c.name << ": " << held().dump();
    stopFlag = true;
    for (int i = 0; i < 1200 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const json holding = held();  // before the reset that would end the stall
    if (!ended) service.reset();
    call.join();
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_TRUE(r.body.empty()) << c.name;
    EXPECT_EQ(holding["stalls"], 1) << c.name << ": the call ended while the stall still held";
    EXPECT_EQ(service.receivedPaths(), std::vector<std::string>{path}) << c.name;
  }
  service.reset();
  // A stop that never answers true changes nothing.
  fault({{"path", "/v1/textures/plain/4k"}, {"size", 200000}});
  const HttpResponse whole = httpRequest("GET", base + "/v1/textures/plain/4k", {}, {}, 1 << 20, {}, [] { return false; });
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == pattern(200000));
}

TEST_F(Transport, LimitsEndABodyTooSlowAndLetOneFastEnoughFinish) {
  // Every trickle keeps well inside the silence limit, and each would come whole if nothing ended
  // it; the slow ones would take 30 s or more. A body that comes whole passed its limits.
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::size_t size, chunk;
    double interval;
    HttpLimits limits;
    bool whole;
  };
  const Case cases[] = {
      {"under the total", 400, 100, 0.1, {milliseconds(20000)}, true},
      {"past the total", 3000, 10, 0.1, {milliseconds(1000)}, false},
      // 10 KB/s against 1000 B/s over 2 s: two windows and more.
      {"above the minimum speed", 40000, 1000, 0.1, {milliseconds(0), 1000, milliseconds(2000)}, true},
      // 100 B/s.
      {"below the minimum speed", 4000, 10, 0.1, {milliseconds(0), 1000, milliseconds(2000)}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    service.reset();
    const std::string path = "/v1/textures/limit_" + std::to_string(n++) + "/4k";
    fault({{"path", path}, {"mode", "trickle"}, {"size", c.size}, {"chunk", c.chunk}, {"interval", c.interval}});
    std::uint64_t seen = 0;
    const HttpResponse r = httpRequest(
        "GET", base + path, {}, {}, 1 << 20,
        [&](std::uint64_t bytes, std::uint64_t) {
          seen = bytes;
          return true;
        },
        {}, c.limits);
    if (c.whole) {
      EXPECT_EQ(r.status, 200) << c.name;
      EXPECT_TRUE(r.body == pattern(c.size)) << c.name;
    } else {
      EXPECT_EQ(r.status, 0) << c.name;
      EXPECT_TRUE(r.body.empty()) << c.name;
      // Ended mid-body, as the service sent it, not before the answer.
      EXPECT_GT(seen, 0u) << c.name;
      EXPECT_LT(seen, c.size) << c.name;
    }
    EXPECT_EQ(service.receivedPaths(), std::vector<std::string>{path}) << c.name;
  }
}

TEST_F(Transport, SendsTheGivenHeadersInOrderAndNothingOfItsOwnChoosing) {
  fault({{"path", "/v1/thumbs/*"}, {"size", 10}});
  ASSERT_EQ(get(base + "/v1/thumbs/plain_get").status, 200);
  // Long enough for curl to want an "Expect: 100-continue" of its own.
  const std::string payload = "payload \xc3\xb1 " + std::string(2000, 'x');
  const HttpResponse put =
      httpRequest("PUT", base + "/v1/thumbs/with_body", {{"X-First", "1"}, {"X-Second", "dos, two"}}, payload, 1024, {});
  EXPECT_EQ(put.status, 200);

  const json requests = received();
  ASSERT_EQ(requests.size(), 2u);
  const auto headers = [](const json& request) {
    std::vector<std::pair<std::string, std::string>> list;
    for (const json& h : request["headers"]) list.emplace_back(h[0], h[1]);
    return list;
  };
  const auto named = [](const std::vector<std::pair<std::string, std::string>>& list, std::string name) {
    std::vector<std::string> values;
    for (const auto& [n, v] : list) {
      std::string lower = n;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower == name) values.push_back(v);
    }
    return values;
  };
  for (const json& request : requests) {
    const auto list = headers(request);
    EXPECT_EQ(named(list, "user-agent"), std::vector<std::string>{"Velvra"});
    EXPECT_TRUE(named(list, "cookie").empty());
    EXPECT_TRUE(named(list, "expect").empty());
    EXPECT_TRUE(named(list, "content-type").empty());
  }
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["body"], "");

  EXPECT_EQ(requests[1]["method"], "PUT");
  EXPECT_EQ(requests[1]["body"], payload);
  const auto given = headers(requests[1]);
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& h : given) {
    if (h.first.rfind("X-", 0) == 0) ours.push_back(h);
  }
  const std::vector<std::pair<std::string, std::string>> expected{{"X-First", "1"}, {"X-Second", "dos, two"}};
  EXPECT_EQ(ours, expected);
  EXPECT_EQ(named(given, "content-length"), std::vector<std::string>{std::to_string(payload.size())});
}

// Calls one after another share one kept connection. One that the server gave up (closed after
// an answer, without a word), or that an answer left with junk behind, fails the next call on it
// only inside the transport: that call goes out again on a new connection.
TEST_F(Transport, KeptConnectionsAreReusedAndABrokenOneIsNotReported) {
  fault({{"path", "/v1/thumbs/*"}, {"size", 100}});
  fault({{"path", "/v1/thumbs/junk"}, {"mode", "extra"}, {"size", 100}, {"extra", 100}});
  fault({{"path", "/v1/thumbs/given_up"}, {"size", 100}, {"close", true}});
  const char* const ids[] = {"first", "second", "junk", "after_junk", "given_up", "after_given_up", "last"};
  for (const char* id : ids) {
    const HttpResponse r = get(base + "/v1/thumbs/" + id);
    EXPECT_EQ(r.status, 200) << id;
    EXPECT_TRUE(r.body == pattern(100)) << id;
  }
  const json requests = received();
  ASSERT_EQ(requests.size(), std::size(ids));
  // Each request once, in order: a call sent again never reached the server the first time.
  for (std::size_t i = 0; i < std::size(ids); ++i) EXPECT_EQ(requests[i]["path"], std::string("/v1/thumbs/") + ids[i]);
  const auto sameConnection = [&](std::size_t a, std::size_t b) { return requests[a]["client"] == requests[b]["client"]; };
  EXPECT_TRUE(sameConnection(0, 1));
  EXPECT_TRUE(sameConnection(1, 2));
  EXPECT_FALSE(sameConnection(2, 3));
  EXPECT_TRUE(sameConnection(3, 4));
  EXPECT_FALSE(sameConnection(4, 5));
  EXPECT_TRUE(sameConnection(5, 6));
}

TEST_F(Transport, PlainHttpForALoopbackAddress) {
  const std::string plain = env("VELVRA_TEST_PLAIN_URL");
  ASSERT_FALSE(plain.empty());
  fault({{"path", "/v1/thumbs/plain"}, {"size", 3000}});
  const HttpResponse r = get(plain + "/v1/thumbs/plain");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == pattern(3000));
  const json requests = received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["listener"], "plain");
}

TEST_F(Transport, ConcurrentCallsEachGetTheirWholeBody) {
  constexpr int kCalls = 6;
  for (int i = 0; i < kCalls; ++i) {
    fault({{"path", "/v1/textures/t" + std::to_string(i) + "/1080"}, {"size", 70000 + 1000 * i},
           {"mode", i % 2 ? "trickle" : "respond"}, {"chunk", 20000}, {"interval", 0.05}});
  }
  std::vector<HttpResponse> responses(kCalls);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] { responses[i] = get(base + "/v1/textures/t" + std::to_string(i) + "/1080"); });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(responses[i].status, 200) << i;
    EXPECT_TRUE(responses[i].body == pattern(70000 + 1000 * i)) << i;
  }
}

#ifndef _WIN32
// On Linux VELVRA_CA_FILE adds a bundle to the trusted CAs; on Windows the system store decides.
TEST_F(Transport, ExtraCaFileIsWhatMakesTheTestCaTrusted) {
  const std::string testCa = env("VELVRA_CA_FILE");
  const std::string untrusted = env("VELVRA_TEST_UNTRUSTED_URL");
  const std::string selfSigned = env("VELVRA_TEST_UNTRUSTED_CERT");
  ASSERT_FALSE(testCa.empty() || untrusted.empty() || selfSigned.empty());
  struct Case {
    std::string caFile;
    int trustedStatus;
    int selfSignedStatus;
  };
  const Case cases[] = {
      {testCa, 404, 0},
      {selfSigned, 0, 404},  // the self-signed certificate is then its own anchor
      {"/nonexistent/ca.pem", 0, 0},
      {"", 0, 0},
      {testCa, 404, 0},  // and back: the trusted set follows the variable
  };
  for (const Case& c : cases) {
    setenv("VELVRA_CA_FILE", c.caFile.c_str(), 1);
    EXPECT_EQ(get(base + "/v1/none").status, c.trustedStatus) << "VELVRA_CA_FILE=" << c.caFile;
    EXPECT_EQ(get(untrusted + "/v1/none").status, c.selfSignedStatus) << "VELVRA_CA_FILE=" << c.caFile;
  }
  setenv("VELVRA_CA_FILE", testCa.c_str(), 1);
}

// Registered on its own with SSL_CERT_FILE naming the test CA, where OpenSSL looks for the
// system's trusted roots: the service is then trusted by the system store alone, and an extra
// bundle adds to that store instead of replacing it.
TEST_F(Transport, SystemRootsAreTrustedBesideTheExtraCaFile) {
  const std::string testCa = env("VELVRA_CA_FILE");
  const std::string systemFile = env("SSL_CERT_FILE");
  const std::string untrusted = env("VELVRA_TEST_UNTRUSTED_URL");
  const std::string selfSigned = env("VELVRA_TEST_UNTRUSTED_CERT");
  ASSERT_FALSE(testCa.empty() || untrusted.empty() || selfSigned.empty());
  std::error_code ignored;
  ASSERT_TRUE(std::filesystem::equivalent(systemFile, testCa, ignored)) << "run with SSL_CERT_FILE=" << testCa;
  struct Case {
    const char* caFile;  // nullptr: VELVRA_CA_FILE unset
    int selfSignedStatus;
  };
  for (const Case& c : {Case{nullptr, 0}, Case{selfSigned.c_str(), 404}}) {
    if (c.caFile == nullptr) {
      unsetenv("VELVRA_CA_FILE");
    } else {
      setenv("VELVRA_CA_FILE", c.caFile, 1);
    }
    const std::string what = std::string("VELVRA_CA_FILE=") + (c.caFile ? c.caFile : "(unset)");
    EXPECT_EQ(get(base + "/v1/none").status, 404) << what;
    EXPECT_EQ(get(untrusted + "/v1/none").status, c.selfSignedStatus) << what;
  }
  setenv("VELVRA_CA_FILE", testCa.c_str(), 1);
}
#endif

// The one slow test (about 20 s), registered with CTest on its own so it runs beside the others.
TEST_F(Transport, SilenceOfTwentySecondsEndsTheTransfer) {
  // The service holds all three until it is reset: a call that comes back was ended by the
  // transport's own limits.
  const std::string silent = env("VELVRA_TEST_SILENT_URL");
  ASSERT_FALSE(silent.empty());
  fault({{"path", "/v1/catalog"}, {"mode", "stall"}, {"seconds", 3600}});
  fault({{"path", "/v1/textures/stalled/4k"}, {"mode", "stall_body"}, {"size", 50000}, {"send", 1000},
         {"seconds", 3600}});
  fault({{"path", "/v1/textures/stalled_watched/4k"}, {"mode", "stall_body"}, {"size", 50000}, {"send", 1000},
         {"seconds", 3600}});
  struct Call {
    const char* name;
    std::string url;
    double atLeast;  // seconds the limit must have let pass
    bool watched;    // with a stop function that never stops, as a download has
    HttpResponse response;
    double seconds = 0;
  };
  std::vector<Call> calls{{"no answer", base + "/v1/catalog", 19.0, false, {}},
                          {"silence mid-body", base + "/v1/textures/stalled/4k", 19.0, false, {}},
                          {"silence mid-body, stop asked", base + "/v1/textures/stalled_watched/4k", 19.0, true, {}},
                          {"no TLS handshake", silent + "/v1/catalog", 0.0, false, {}}};
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t finished = 0;
  std::vector<std::thread> threads;
  for (Call& call : calls) {
    threads.emplace_back([&] {
      const auto start = Clock::now();
      call.response = call.watched ? httpRequest("GET", call.url, {}, {}, 1 << 20, {}, [] { return false; })
                                   : get(call.url);
      call.seconds = secondsSince(start);
      std::lock_guard<std::mutex> lock(mutex);
      ++finished;
      ended.notify_all();
    });
  }
  bool allEnded = false;
  {
    // A guard against a transport without a limit, far beyond the 20 s.
    std::unique_lock<std::mutex> lock(mutex);
    allEnded = ended.wait_for(lock, std::chrono::seconds(90), [&] { return finished == calls.size(); });
  }
  const json holding = held();  // before any reset: what the service still held when they ended
  if (!allEnded) service.reset();  // lets the hung calls go
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(allEnded) << "a call waited on beyond 90 s";

  for (const Call& c : calls) {
    EXPECT_EQ(c.response.status, 0) << c.name;
    EXPECT_TRUE(c.response.body.empty()) << c.name;
    EXPECT_GE(c.seconds, c.atLeast) << c.name;
  }
  EXPECT_EQ(holding["stalls"], 3) << holding.dump();
  EXPECT_GE(holding["silent"], 1) << holding.dump();
  // The requests had gone out: the silence came after them.
  const std::vector<std::string> paths = receivedPaths();
  for (const char* path : {"/v1/catalog", "/v1/textures/stalled/4k", "/v1/textures/stalled_watched/4k"}) {
    EXPECT_EQ(std::count(paths.begin(), paths.end(), path), 1) << path;
  }
}

}  // namespace
