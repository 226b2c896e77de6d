// httpRequest against the real local texture service (tools/texture_service), run through
// tools/texture_service/with-service, which gives each test process its own service and sets
// the VELVRA_* variables read here. The same tests run on libcurl and, under Wine, on WinHTTP.
#include "explorer/service/http_transport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/service_control.h"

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
  constexpr std::size_t kSize = 6 * kChunk;
  for (const bool withLength : {true, false}) {
    const std::string path = withLength ? "/v1/textures/slow/1080" : "/v1/textures/slow/4k";
    fault({{"path", path}, {"mode", "trickle"}, {"size", kSize}, {"chunk", kChunk}, {"interval", 0.15},
           {"length", withLength}});
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const HttpResponse r = get(base + path, kSize, [&](std::uint64_t received, std::uint64_t expected) {
      calls.emplace_back(received, expected);
      return true;
    });
    ASSERT_EQ(r.status, 200) << withLength;
    EXPECT_TRUE(r.body == pattern(kSize));
    // The pieces come 150 ms apart, so each is a read of its own.
    ASSERT_GE(calls.size(), 6u) << withLength;
    EXPECT_EQ(calls.back().first, kSize);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].second, withLength ? kSize : 0u) << i;
      if (i > 0) {
        EXPECT_GT(calls[i].first, calls[i - 1].first) << i;
      }
    }
  }
}

TEST_F(Transport, ProgressStopEndsTheTransferAtOnce) {
  // 20 pieces 250 ms apart: reading them all would take five seconds.
  fault({{"path", "/v1/textures/cancel/4k"}, {"mode", "trickle"}, {"size", 2000}, {"chunk", 100}, {"interval", 0.25}});
  int calls = 0;
  const auto start = Clock::now();
  const HttpResponse r = get(base + "/v1/textures/cancel/4k", 1 << 20, [&](std::uint64_t, std::uint64_t) {
    ++calls;
    return false;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(calls, 1);
  EXPECT_LT(secondsSince(start), 2.0);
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

TEST_F(Transport, EveryCallHasAConnectionOfItsOwn) {
  // The first answer leaves junk behind on its connection: reusing it would break the next call.
  fault({{"path", "/v1/thumbs/first"}, {"mode", "extra"}, {"size", 100}, {"extra", 100}});
  fault({{"path", "/v1/thumbs/*"}, {"size", 100}});
  for (const char* id : {"first", "second", "third"}) {
    const HttpResponse r = get(base + "/v1/thumbs/" + id);
    EXPECT_EQ(r.status, 200) << id;
    EXPECT_TRUE(r.body == pattern(100)) << id;
  }
  const json requests = received();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0]["client"], requests[1]["client"]);
  EXPECT_NE(requests[1]["client"], requests[2]["client"]);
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

TEST_F(Transport, ConcurrentCallsShareNothing) {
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
#endif

// The one slow test (about 20 s), registered with CTest on its own so it runs beside the others.
TEST_F(Transport, SilenceOfTwentySecondsEndsTheTransfer) {
  // The service would hold out for 25 s: ending before that shows the transport's own limit.
  fault({{"path", "/v1/catalog"}, {"mode", "stall"}, {"seconds", 25}});
  fault({{"path", "/v1/textures/stalled/4k"}, {"mode", "stall_body"}, {"size", 50000}, {"send", 1000}, {"seconds", 25}});
  struct Outcome {
    HttpResponse response;
    double seconds = 0;
  };
  Outcome noAnswer;
  Outcome midBody;
  const auto run = [this](const std::string& path, Outcome& out) {
    const auto start = Clock::now();
    out.response = get(base + path);
    out.seconds = secondsSince(start);
  };
  std::thread first(run, "/v1/catalog", std::ref(noAnswer));
  std::thread second(run, "/v1/textures/stalled/4k", std::ref(midBody));
  first.join();
  second.join();
  for (const auto& [name, o] : {std::pair{"no answer", &noAnswer}, std::pair{"silence mid-body", &midBody}}) {
    EXPECT_EQ(o->response.status, 0) << name;
    EXPECT_TRUE(o->response.body.empty()) << name;
    EXPECT_GE(o->seconds, 19.0) << name;
    EXPECT_LT(o->seconds, 24.0) << name;
  }
}

}  // namespace
