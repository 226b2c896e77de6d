// The demo's and the tests' catalog folder (tools/fixtures/make_fixtures) as the local texture
// service serves it: every file matches what the catalog says about it. And what other tests rely
// on in the service and its wrapper: a reset lets every held connection go, the closed port stays
// closed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "explorer/service/http_transport.h"
#include "plugin/file_services.h"
#include "plugin/texture.h"
#include "tests/support/service_control.h"

using nlohmann::json;

namespace {

// Talks to a running service over real HTTP, at addresses read from environment variables; a
// variable that is not set reads as an empty string. The catalog tests share a fixture that
// fetches and parses the catalog before each test. They then compare the served files with the
// sizes, digests and pixel dimensions listed there, ask for faults through the control address, or
// hold requests on threads and reset the service. The closed port test stands apart: it works on
// raw sockets and needs no catalog.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

HttpResponse get(const std::string& url) { return httpRequest("GET", url, {}, {}, 64u << 20, {}); }

// The dimensions are read only after a successful decode, and both must match exactly, so a valid
// JPEG of another size fails too.
bool decodes(const std::string& bytes, int width, int height) {
  vlv::Texture picture;
  return vlv::decodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), picture) &&
         picture.width == width && picture.height == height;
}

class ServedCatalog : public ::testing::Test {
 protected:
  // A failed ASSERT here makes the framework skip the test body, so the tests can use base and
  // catalog without checking them again.
  void SetUp() override {
    base = env("VELVRA_SERVICE_URL");
    ASSERT_FALSE(base.empty()) << "run through tools/texture_service/with-service --catalog";
    const HttpResponse r = get(base + "/v1/catalog");
    ASSERT_EQ(r.status, 200);
    ASSERT_LE(r.body.size(), 4194304u);
    // With exceptions turned off, a malformed body gives a discarded value instead of a throw.
    // That value is not an object, so the next check fails before it looks up any key.
    catalog = json::parse(r.body, nullptr, false);
    ASSERT_TRUE(catalog.is_object() && catalog["textures"].is_array());
  }
  std::string base;
  json catalog;
};

TEST_F(ServedCatalog, EveryFileMatchesItsEntry) {
  const json& textures = catalog["textures"];
  ASSERT_GE(textures.size(), 24u);
  std::set<std::string> ids;
  std::set<std::string> categories;
  for (const json& t : textures) {
    const std::string id = t["id"];
    SCOPED_TRACE(id);
    EXPECT_TRUE(vlv::isValidTextureId(id));
    // insert reports false in second when the id is already in the set, which is how a repeated id
    // shows up.
    EXPECT_TRUE(ids.insert(id).second) << "duplicate id";
    EXPECT_FALSE(t["name"].get<std::string>().empty());
    categories.insert(t["category"].get<std::string>());

    const HttpResponse thumb = get(base + "/v1/thumbs/" + id);
    // A fatal check, because decoding or hashing an error body would only add misleading failures.
    ASSERT_EQ(thumb.status, 200);
    EXPECT_TRUE(decodes(thumb.body, 320, 180));
    for (const char* quality : {"1080", "4k"}) {
      const json& q = t["qualities"][quality];
      const HttpResponse file = get(base + "/v1/textures/" + id + "/" + quality);
      ASSERT_EQ(file.status, 200) << quality;
      EXPECT_EQ(file.body.size(), q["size"].get<std::uint64_t>()) << quality;
      EXPECT_EQ(vlv::sha256Hex(file.body), q["sha256"].get<std::string>()) << quality;
      // The default payloads are JPEGs of the stated pixel size.
      EXPECT_TRUE(decodes(file.body, q["width"], q["height"])) << quality;
    }
  }
  EXPECT_TRUE(categories.count("")) << "some textures have no category";
  // The empty category is one of the set's members, so six here means at least five named
  // categories.
  EXPECT_GE(categories.size(), 6u);
}

TEST_F(ServedCatalog, FaultsApplyToTheServedFiles) {
  const json& first = catalog["textures"][0];
  const std::string id = first["id"];
  const std::string path = "/v1/textures/" + id + "/1080";
  const std::string control = env("VELVRA_TEST_CONTROL_URL");
  // The fault is tied to one path, so the catalog already fetched stays the reference for what the
  // file should be.
  const HttpResponse set = httpRequest("POST", control + "/fault", {}, json{{"path", path}, {"mode", "bad_digest"}}.dump(),
                                       1024, {});
  ASSERT_EQ(set.status, 200) << set.body;

  const HttpResponse damaged = get(base + path);
  ASSERT_EQ(damaged.status, 200);
  // The length still agrees with the catalog after this fault, so only the digest can tell the
  // damaged body from the real one.
  EXPECT_EQ(damaged.body.size(), first["qualities"]["1080"]["size"].get<std::uint64_t>());
  EXPECT_NE(vlv::sha256Hex(damaged.body), first["qualities"]["1080"]["sha256"].get<std::string>());

  // An unknown id, a quality the catalog does not offer, and two ways to climb out of the
  // thumbnail folder: an encoded slash (%2F) and plain parent steps. All four must get the same
  // answer.
  const std::string missingPaths[] = {"/v1/textures/no_such_texture/1080", "/v1/textures/" + id + "/720",
                                      "/v1/thumbs/..%2Fcatalog.json", "/v1/thumbs/" + id + "/../../catalog.json"};
  for (const std::string& missing : missingPaths) {
    const HttpResponse r = get(base + missing);
    EXPECT_EQ(r.status, 404) << missing;
    EXPECT_EQ(r.body, R"({"error": "not_found"})") << missing;
  }
}

// Tests of hangs hold connections "until reset" (an hour): the reset must let every one go at once.
TEST_F(ServedCatalog, ResetEndsEveryHeldConnection) {
  testing_support::ServiceControl service;
  const std::string silent = env("VELVRA_TEST_SILENT_URL");
  ASSERT_FALSE(silent.empty());
  service.fault({{"path", "/v1/textures/a/1080"}, {"mode", "stall"}, {"seconds", 3600}});
  service.fault({{"path", "/v1/textures/b/1080"}, {"mode", "stall_body"}, {"size", 5000}, {"seconds", 3600}});
  const std::vector<std::string> urls{base + "/v1/textures/a/1080", base + "/v1/textures/b/1080", silent + "/v1/catalog"};
  std::vector<int> statuses(urls.size(), -1);
  std::vector<std::thread> calls;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    calls.emplace_back([&, i] { statuses[i] = get(urls[i]).status; });
  }
  // Well inside the transport's 20-second silence limit, so an ending seen here is the reset's.
  const auto waitFor = [&](const std::function<bool(const nlohmann::json&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    nlohmann::json held;
    do {
      held = service.call("GET", "/held");
      if (done(held)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling pace only
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << held.dump();
    return false;
  };
  const bool allHeld = waitFor([](const nlohmann::json& h) { return h["stalls"] == 2 && h["silent"] == 1; });
  service.reset();
  const bool allLetGo = waitFor([](const nlohmann::json& h) { return h["stalls"] == 0 && h["silent"] == 0; });
  for (std::thread& t : calls) t.join();
  EXPECT_TRUE(allHeld && allLetGo);
  // Each call failed, or, sent on a kept connection that the reset closed with nothing answered,
  // was sent again and found the fault gone.
  for (std::size_t i = 0; i < urls.size(); ++i) EXPECT_TRUE(statuses[i] == 0 || statuses[i] == 404) << urls[i];
}

// Nothing listens on the closed port, and nothing else can take it while the test runs (other
// tests' services start beside this one under ctest -j).
TEST(ServiceWrapper, ClosedPortRefusesAndStaysTaken) {
  const std::string closed = env("VELVRA_TEST_CLOSED_URL");
  // The last colon is the one before the port; the colon after the scheme comes earlier. An
  // address ending in ":4242" gives 4242.
  const std::size_t colon = closed.rfind(':');
  ASSERT_NE(colon, std::string::npos) << "run through tools/texture_service/with-service";
  const int port = std::atoi(closed.c_str() + colon + 1);
  // atoi gives 0 when no number follows the colon, so this also rejects an address without a port.
  ASSERT_GT(port, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  EXPECT_NE(connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // errno has to be read before close, which may change it. A refusal shows that nothing listens
  // there, as opposed to a timeout or an unreachable host.
  EXPECT_EQ(errno, ECONNREFUSED);
  close(probe);
  const int taker = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(taker, 0);
  // The bind must fail even though nobody listens: the port is held by a socket that is bound
  // without accepting connections.
  EXPECT_NE(bind(taker, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(errno, EADDRINUSE);
  close(taker);
}

}  // namespace
