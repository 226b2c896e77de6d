// httpRequest against a real HTTP/2 server: nginx in front of the local texture service
// (tools/texture_service/with-service --h2). nginx hands every request on to the service and its
// answer back unbuffered, so the service's faults reach the transport as streams of a shared
// connection - or over HTTP/1.1 where the transport cannot speak HTTP/2 (Wine's WinHTTP), which
// httpMultiplexes() tells. nginx's access log says which connection carried each answer.
#include "explorer/service/http_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/service_control.h"
#include "tests/support/under_wine.h"

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// Connections to one server that calls of one process may take between them over HTTP/1.1: what
// the transport allows itself, on either target.
constexpr std::size_t kHandful = 8;
constexpr std::size_t kPiece = 2000;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// What the service sends for {"size": n}: byte i is i % 251.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

HttpResponse get(const std::string& url, std::uint64_t maxBytes = 1 << 20) {
  return httpRequest("GET", url, {}, {}, maxBytes, {});
}

// Polls until done() or the guard has passed; whether done() came.
bool waitUntil(const std::function<bool()>& done, double guardSeconds = 30) {
  const auto start = Clock::now();
  while (!done()) {
    if (secondsSince(start) > guardSeconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One line of nginx's access log.
struct Answer {
  std::string connection;  // the client connection's serial
  std::string protocol;    // HTTP/2.0 or HTTP/1.1
  int status = 0;
  std::uint64_t bytes = 0;
  std::string path;
};

std::vector<Answer> nginxLog() {
  std::string file = env("VELVRA_TEST_H2_LOG");
#ifdef _WIN32
  file = "Z:" + file;  // Wine's drive for the Unix root
#endif
  std::ifstream in(file);
  std::vector<Answer> answers;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string at, requests, tls, method;
    Answer a;
    if (fields >> at >> a.connection >> requests >> a.protocol >> tls >> a.status >> a.bytes >> method >> a.path) {
      answers.push_back(a);
    }
  }
  return answers;
}

// nginx writes an answer's line once it is done with it, which can be a moment after the client
// has the last byte: waits (10 s at most) until each path has one, and returns them by path.
std::map<std::string, std::vector<Answer>> answersFor(const std::vector<std::string>& paths) {
  std::map<std::string, std::vector<Answer>> found;
  waitUntil(
      [&] {
        found.clear();
        for (const Answer& a : nginxLog()) {
          if (std::find(paths.begin(), paths.end(), a.path) != paths.end()) found[a.path].push_back(a);
        }
        return found.size() == paths.size();
      },
      10);
  return found;
}

std::set<std::string> connectionsOf(const std::map<std::string, std::vector<Answer>>& answers,
                                    const std::vector<std::string>& paths) {
  std::set<std::string> connections;
  for (const std::string& path : paths) {
    const auto it = answers.find(path);
    if (it == answers.end()) continue;
    for (const Answer& a : it->second) connections.insert(a.connection);
  }
  return connections;
}

std::string join(const std::set<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
  return out;
}

// GETs on threads of their own, each noting the bytes it has so far and when it ended.
class Calls {
 public:
  struct Call {
    std::string url;
    std::atomic<std::uint64_t> received{0};
    std::atomic<bool> done{false};
    HttpResponse response;
    double seconds = 0;
    std::thread thread;
  };

  ~Calls() { join(); }

  Call& start(const std::string& url, StopFn stop = {}) {
    calls_.push_back(std::make_unique<Call>());
    Call& call = *calls_.back();
    call.url = url;
    call.thread = std::thread([&call, stop = std::move(stop)] {
      const auto begun = Clock::now();
      HttpResponse r = httpRequest(
          "GET", call.url, {}, {}, 1 << 20,
          [&call](std::uint64_t bytes, std::uint64_t) {
            call.received = bytes;
            return true;
          },
          stop);
      call.seconds = secondsSince(begun);
      call.response = std::move(r);
      call.done = true;
    });
    return call;
  }

  void join() {
    for (auto& call : calls_) {
      if (call->thread.joinable()) call->thread.join();
    }
  }

 private:
  std::vector<std::unique_ptr<Call>> calls_;
};

class Http2 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.available()) << "run through tools/texture_service/with-service --h2";
    h2 = env("VELVRA_TEST_H2_URL");
    ASSERT_FALSE(h2.empty()) << "run through tools/texture_service/with-service --h2";
    service.reset();
  }

  void fault(const json& rule) { service.fault(rule); }
  // Lets a held answer for path send its next pieces.
  void release(const std::string& path, std::size_t pieces = 1) {
    service.call("POST", "/release", json{{"path", path}, {"count", pieces}}.dump());
  }
  json held() { return service.call("GET", "/held"); }

  // An answer of pieces of kPiece bytes: the first goes out with the headers, each next one only
  // on a release of its path, so the call stays in flight until the test lets it end.
  void heldAnswer(const std::string& path, std::size_t pieces) {
    fault({{"path", path}, {"mode", "trickle"}, {"size", pieces * kPiece}, {"chunk", kPiece}, {"release", true}});
  }

  // n calls of origin + prefix + i made together from threads of their own. Each answer is held
  // after its first piece until every request has reached the service, so that all of them are
  // in flight at once; then each is let go. Their paths go to paths. False when they never were
  // all at the service together.
  bool callTogether(const std::string& origin, const std::string& prefix, int n, std::vector<std::string>& paths) {
    std::vector<std::string> mine;
    for (int i = 0; i < n; ++i) {
      mine.push_back(prefix + std::to_string(i));
      heldAnswer(mine.back(), 2);
    }
    Calls calls;
    std::vector<Calls::Call*> started;
    for (const std::string& path : mine) started.push_back(&calls.start(origin + path));
    const bool together = waitUntil([&] {
      const std::vector<std::string> seen = service.receivedPaths();
      return std::all_of(mine.begin(), mine.end(),
                         [&](const std::string& p) { return std::count(seen.begin(), seen.end(), p) > 0; });
    });
    for (const std::string& path : mine) release(path);
    calls.join();
    for (const Calls::Call* call : started) {
      EXPECT_EQ(call->response.status, 200) << call->url;
      EXPECT_TRUE(call->response.body == pattern(2 * kPiece)) << call->url << ": " << call->response.body.size();
    }
    paths.insert(paths.end(), mine.begin(), mine.end());
    return together;
  }

  testing_support::ServiceControl service;
  std::string h2;
};

// Over HTTP/2 the calls of every thread share one connection: those made together go out as its
// streams (those that come while it is being set up wait for it), the later ones reuse it. Over
// HTTP/1.1 every call in flight needs a connection of its own, and the transport keeps them for
// the calls after.
TEST_F(Http2, CallsTogetherShareOneConnectionAndLaterCallsReuseIt) {
  // The server by its address: an origin that no other call of this process has used, so the
  // first calls find no connection to it.
  std::string origin = h2;
  const std::size_t host = origin.find("localhost");
  ASSERT_NE(host, std::string::npos) << origin;
  origin.replace(host, 9, "127.0.0.1");

  std::vector<std::string> cold, warm, after;
  EXPECT_TRUE(callTogether(origin, "/v1/thumbs/cold_", 6, cold)) << "the first calls were never in flight together";
  // Then as many together as the thumbnail loader keeps in flight.
  const bool multiplexed = httpMultiplexes();
  EXPECT_TRUE(callTogether(origin, "/v1/thumbs/warm_", multiplexed ? 32 : 6, warm))
      << "the later calls were never in flight together";
  for (int i = 0; i < 5; ++i) {
    after.push_back("/v1/thumbs/after_" + std::to_string(i));
    fault({{"path", after.back()}, {"size", 3000}});
    const HttpResponse r = get(origin + after.back());
    EXPECT_EQ(r.status, 200) << after.back();
    EXPECT_TRUE(r.body == pattern(3000)) << after.back();
  }

  std::vector<std::string> all = cold;
  all.insert(all.end(), warm.begin(), warm.end());
  all.insert(all.end(), after.begin(), after.end());
  const auto answers = answersFor(all);
  std::set<std::string> protocols;
  for (const std::string& path : all) {
    const auto it = answers.find(path);
    ASSERT_NE(it, answers.end()) << path << ": nginx never answered it";
    EXPECT_EQ(it->second.size(), 1u) << path << ": sent more than once";
    for (const Answer& a : it->second) protocols.insert(a.protocol);
  }
  ASSERT_EQ(protocols.size(), 1u) << join(protocols);
  const std::string protocol = *protocols.begin();
  EXPECT_EQ(multiplexed, protocol == "HTTP/2.0") << protocol;
#ifndef _WIN32
  EXPECT_EQ(protocol, "HTTP/2.0") << "libcurl asks for HTTP/2 and nginx speaks it";
#endif
  std::vector<std::string> inFlightTogether = cold;
  inFlightTogether.insert(inFlightTogether.end(), warm.begin(), warm.end());
  const std::set<std::string> together = connectionsOf(answers, inFlightTogether);
  const std::set<std::string> later = connectionsOf(answers, after);
  if (protocol == "HTTP/2.0") {
    EXPECT_EQ(connectionsOf(answers, cold).size(), 1u) << "the first calls: " << join(connectionsOf(answers, cold));
    EXPECT_EQ(connectionsOf(answers, all).size(), 1u) << "all calls: " << join(connectionsOf(answers, all));
  } else {
    EXPECT_LE(connectionsOf(answers, all).size(), kHandful) << join(connectionsOf(answers, all));
    for (const std::string& c : later) {
      EXPECT_EQ(together.count(c), 1u) << "a call after the others opened connection " << c << " of its own";
    }
  }
}

// A stalled call holds none of the others that share its connection back, and a stop ends it at
// once without taking the connection, or the others' bodies, with it.
TEST_F(Http2, AStopEndsAStalledCallWhileTheOthersOnItsConnectionFinish) {
  const std::string first = "/v1/thumbs/stop_first";
  fault({{"path", first}, {"size", 100}});
  ASSERT_EQ(get(h2 + first).status, 200);  // the connection stands before the calls

  const std::string stalled = "/v1/textures/stop_stalled/4k";
  fault({{"path", stalled}, {"mode", "stall_body"}, {"size", 50000}, {"send", 1000}, {"seconds", 3600}});
  std::atomic<bool> stopFlag{false};
  Calls calls;
  Calls::Call& s = calls.start(h2 + stalled, [&] { return stopFlag.load(); });
  std::vector<std::string> others;
  std::vector<Calls::Call*> round1, round2;
  const auto startRound = [&](const char* name, std::vector<Calls::Call*>& round) {
    for (int i = 0; i < 3; ++i) {
      others.push_back(std::string("/v1/thumbs/") + name + "_" + std::to_string(i));
      heldAnswer(others.back(), 3);
      round.push_back(&calls.start(h2 + others.back()));
    }
  };
  const auto haveBytes = [](const std::vector<Calls::Call*>& round) {
    return std::all_of(round.begin(), round.end(), [](const Calls::Call* c) { return c->received > 0; });
  };
  const auto letGo = [&](const std::vector<Calls::Call*>& round) {
    for (const Calls::Call* c : round) {
      release(c->url.substr(h2.size()), 2);
    }
  };

  // The others finish while the stalled one still waits.
  startRound("beside", round1);
  const bool stalledFirst = waitUntil([&] { return held()["stalls"] == 1 && s.received == 1000 && haveBytes(round1); });
  EXPECT_TRUE(stalledFirst) << held().dump() << ", stalled call has " << s.received;
  letGo(round1);
  EXPECT_TRUE(waitUntil([&] {
    return std::all_of(round1.begin(), round1.end(), [](const Calls::Call* c) { return c->done.load(); });
  })) << "the calls beside a stalled one did not finish";
  EXPECT_FALSE(s.done) << "the stalled call ended before its stop";

  // The stop, while others are in flight on the same connection.
  startRound("during", round2);
  EXPECT_TRUE(waitUntil([&] { return haveBytes(round2); }));
  const auto stopped = Clock::now();
  stopFlag = true;
  const bool ended = waitUntil([&] { return s.done.load(); }, 60);
  const double stopSeconds = secondsSince(stopped);
  const json holding = held();  // before anything could end the stall
  if (!ended) service.reset();
  letGo(round2);
  calls.join();
  const std::string last = "/v1/thumbs/stop_last";
  fault({{"path", last}, {"size", 100}});
  EXPECT_EQ(get(h2 + last).status, 200);

  EXPECT_EQ(s.response.status, 0);
  EXPECT_TRUE(s.response.body.empty());
  // Stop is asked ten times a second; only a guard here: a lost stop waits for the 20-second
  // silence limit.
  EXPECT_LT(stopSeconds, 10.0);
  EXPECT_EQ(holding["stalls"], 1) << "the call ended only once the stall did";
  for (const auto* round : {&round1, &round2}) {
    for (const Calls::Call* c : *round) {
      EXPECT_EQ(c->response.status, 200) << c->url;
      EXPECT_TRUE(c->response.body == pattern(3 * kPiece)) << c->url << ": " << c->response.body.size();
    }
  }

  std::vector<std::string> answered{first, last};
  answered.insert(answered.end(), others.begin(), others.end());
  const auto answers = answersFor(answered);
  const std::set<std::string> connections = connectionsOf(answers, answered);
  ASSERT_EQ(answers.size(), answered.size());
  if (httpMultiplexes()) {
    EXPECT_EQ(connections.size(), 1u) << "the stop cost the connection: " << join(connections);
    const auto stalledAnswer = answersFor({stalled});
    EXPECT_EQ(connectionsOf(stalledAnswer, {stalled}), connections) << "the stalled call had a connection of its own";
  } else {
    EXPECT_LE(connections.size(), kHandful) << join(connections);
  }
}

TEST_F(Http2, BodyCapHoldsWithAndWithoutALength) {
  constexpr std::size_t kSize = 200000;  // several DATA frames and reads
  struct Case {
    const char* name;
    json shape;
    std::uint64_t cap;
    bool accepted;
  };
  // A chunked answer of the service comes from nginx without a length: over HTTP/2 the stream's
  // end is the body's.
  const Case cases[] = {
      {"exactly the cap", {{"size", kSize}}, kSize, true},
      {"one byte over the cap", {{"size", kSize}}, kSize - 1, false},
      {"no length, exactly the cap", {{"size", kSize}, {"chunked", 5000}}, kSize, true},
      {"no length, one byte over", {{"size", kSize}, {"chunked", 5000}}, kSize - 1, false},
      {"empty body, cap 0", {{"size", 0}}, 0, true},
      {"one byte, cap 0", {{"size", 1}}, 0, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "/v1/textures/cap_" + std::to_string(n++) + "/1080";
    json rule = c.shape;
    rule["path"] = path;
    fault(rule);
    const HttpResponse r = get(h2 + path, c.cap);
    if (c.accepted) {
      EXPECT_EQ(r.status, 200) << c.name;
      EXPECT_TRUE(r.body == pattern(rule["size"].get<std::size_t>())) << c.name << ": " << r.body.size() << " bytes";
    } else {
      EXPECT_EQ(r.status, 0) << c.name;
      EXPECT_TRUE(r.body.empty()) << c.name;
    }
  }
}

// nginx ends the answer of a service that closed before the whole body with a reset stream over
// HTTP/2 (a close over HTTP/1.1); the Content-Length it passed on is short too.
TEST_F(Http2, ABodyCutShortFails) {
  struct Case {
    const char* name;
    std::size_t send;
  };
  const Case cases[] = {{"mid-body", 70000}, {"right after the headers", 0}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "/v1/textures/cut_" + std::to_string(n++) + "/1080";
    fault({{"path", path}, {"mode", "truncate"}, {"size", 150000}, {"send", c.send}});
    const HttpResponse r = get(h2 + path);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_TRUE(r.body.empty()) << c.name << ": " << r.body.size() << " bytes";
  }
  // A reset stream is the server's answer: nothing was sent again. (Over HTTP/1.1 a call whose
  // kept connection closed before any of the answer may be.)
  if (httpMultiplexes()) {
    for (int i = 0; i < n; ++i) {
      const std::string path = "/v1/textures/cut_" + std::to_string(i) + "/1080";
      EXPECT_EQ(service.countReceived(path), 1u) << path;
    }
  }
  // The reset was of one stream: the next call goes through.
  fault({{"path", "/v1/textures/after_cut/1080"}, {"size", 150000}});
  const HttpResponse after = get(h2 + "/v1/textures/after_cut/1080");
  EXPECT_EQ(after.status, 200);
  EXPECT_TRUE(after.body == pattern(150000));
}

// Registered on its own: under Wine, where nginx answers over HTTP/1.1 with a chunked body that
// it cuts by closing the connection, WinHTTP takes the close as the body's end.
TEST_F(Http2, ABodyWithoutALengthCutShortFails) {
  const std::string path = "/v1/textures/cut_unlengthed/1080";
  fault({{"path", path}, {"mode", "truncate"}, {"chunked", 4096}, {"size", 150000}, {"send", 70001}});
  const HttpResponse r = get(h2 + path);
  if (testing_support::underWine() && !httpMultiplexes()) {
    GTEST_SKIP() << "Wine's WinHTTP takes any close of the connection as the end of a chunked body";
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.body.empty()) << r.body.size() << " bytes";
}

TEST_F(Http2, ErrorStatusesComeBackWithTheirBodiesAndRedirectsAreNotFollowed) {
  struct Case {
    json fault;
    int status;
    std::string body;  // empty: an HTML page
  };
  const Case cases[] = {
      {{{"mode", "error"}, {"status", 404}, {"error", "not_found"}}, 404, R"({"error": "not_found"})"},
      {{{"mode", "error"}, {"status", 429}, {"error", "rate_limited"}}, 429, R"({"error": "rate_limited"})"},
      {{{"mode", "html"}, {"status", 502}}, 502, ""},
      {{{"mode", "redirect"}, {"location", "/v1/catalog"}, {"body", "moved"}}, 302, "moved"},
      {{{"mode", "redirect"}, {"location", h2 + "/v1/thumbs/elsewhere"}, {"body", "moved"}}, 302, "moved"},
  };
  std::vector<std::string> asked;
  for (const Case& c : cases) {
    asked.push_back("/v1/thumbs/status_" + std::to_string(asked.size()));
    json rule = c.fault;
    rule["path"] = asked.back();
    fault(rule);
    const HttpResponse r = get(h2 + asked.back());
    EXPECT_EQ(r.status, c.status) << rule.dump();
    if (c.body.empty()) {
      EXPECT_EQ(r.body.rfind("<!DOCTYPE html>", 0), 0u) << r.body;
    } else {
      EXPECT_EQ(r.body, c.body) << rule.dump();
    }
  }
  // Nothing followed a Location, and nothing was sent twice.
  EXPECT_EQ(service.receivedPaths(), asked);
}

// The one slow test (about 20 s), registered on its own so it runs beside the others. Two calls
// stall on the connection that a third keeps busy all the while: the silence limit is each
// call's own, so the busy one neither keeps them alive nor is ended with them.
TEST_F(Http2, SilenceOfTwentySecondsEndsAStalledCallBesideABusyOne) {
  const std::string first = "/v1/thumbs/silence_first";
  fault({{"path", first}, {"size", 100}});
  ASSERT_EQ(get(h2 + first).status, 200);  // the connection stands before the calls

  const std::string noAnswer = "/v1/textures/silent_head/4k";
  const std::string midBody = "/v1/textures/silent_body/4k";
  const std::string busy = "/v1/textures/busy/4k";
  constexpr std::size_t kBusyPieces = 200;  // one every half second: far more than the stall takes
  fault({{"path", noAnswer}, {"mode", "stall"}, {"seconds", 3600}});
  fault({{"path", midBody}, {"mode", "stall_body"}, {"size", 50000}, {"send", 1000}, {"seconds", 3600}});
  fault({{"path", busy}, {"mode", "trickle"}, {"size", kBusyPieces * 100}, {"chunk", 100}, {"release", true}});
  Calls calls;
  Calls::Call& a = calls.start(h2 + noAnswer);
  Calls::Call& b = calls.start(h2 + midBody);
  Calls::Call& c = calls.start(h2 + busy);
  std::size_t released = 0;
  const bool allEnded = waitUntil(
      [&] {
        if (a.done && b.done) return true;
        if (released + 1 < kBusyPieces) {
          release(busy);
          ++released;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(480));
        return false;
      },
      90);  // a guard against a transport without a limit, far beyond the 20 s
  const json holding = held();  // before any reset: what the service still held when they ended
  const std::uint64_t busyHad = c.received;
  const std::size_t busyReleased = released;
  const bool busyEnded = c.done;
  if (!allEnded) service.reset();
  if (released + 1 < kBusyPieces) release(busy, kBusyPieces - 1 - released);
  calls.join();
  ASSERT_TRUE(allEnded) << "a stalled call waited on beyond 90 s";

  for (const Calls::Call* stalledCall : {&a, &b}) {
    EXPECT_EQ(stalledCall->response.status, 0) << stalledCall->url;
    EXPECT_TRUE(stalledCall->response.body.empty()) << stalledCall->url;
    EXPECT_GE(stalledCall->seconds, 19.0) << stalledCall->url;
  }
  EXPECT_EQ(holding["stalls"], 2) << holding.dump();
  EXPECT_FALSE(busyEnded) << "the busy call ended with the stalled ones";
  // It kept receiving through the stall: it had every piece let go by then but the last one or
  // two, which may still have been on their way.
  EXPECT_GE(busyReleased, 20u);
  EXPECT_GE(busyHad + 2 * 100, (busyReleased + 1) * 100) << "of " << busyReleased + 1 << " pieces let go";
  EXPECT_EQ(c.response.status, 200);
  EXPECT_TRUE(c.response.body == pattern(kBusyPieces * 100)) << c.response.body.size();

  const std::vector<std::string> paths{first, noAnswer, midBody, busy};
  const auto answers = answersFor(paths);
  if (httpMultiplexes()) {
    EXPECT_EQ(connectionsOf(answers, paths).size(), 1u) << join(connectionsOf(answers, paths));
  }
}

}  // namespace
