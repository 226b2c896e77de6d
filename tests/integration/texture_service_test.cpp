// The demo's and the tests' catalog folder (tools/fixtures/make_fixtures) as the local texture
// service serves it: every file matches what the catalog says about it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "explorer/service/http_transport.h"
#include "plugin/file_services.h"
#include "plugin/texture.h"

using nlohmann::json;

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

HttpResponse get(const std::string& url) { return httpRequest("GET", url, {}, {}, 64u << 20, {}); }

bool decodes(const std::string& bytes, int width, int height) {
  vlv::Texture picture;
  return vlv::decodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), picture) &&
         picture.width == width && picture.height == height;
}

class ServedCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    base = env("VELVRA_SERVICE_URL");
    ASSERT_FALSE(base.empty()) << "run through tools/texture_service/with-service --catalog";
    const HttpResponse r = get(base + "/v1/catalog");
    ASSERT_EQ(r.status, 200);
    ASSERT_LE(r.body.size(), 4194304u);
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
    EXPECT_TRUE(ids.insert(id).second) << "duplicate id";
    EXPECT_FALSE(t["name"].get<std::string>().empty());
    categories.insert(t["category"].get<std::string>());

    const HttpResponse thumb = get(base + "/v1/thumbs/" + id);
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
  EXPECT_GE(categories.size(), 6u);
}

TEST_F(ServedCatalog, FaultsApplyToTheServedFiles) {
  const json& first = catalog["textures"][0];
  const std::string id = first["id"];
  const std::string path = "/v1/textures/" + id + "/1080";
  const std::string control = env("VELVRA_TEST_CONTROL_URL");
  const HttpResponse set = httpRequest("POST", control + "/fault", {}, json{{"path", path}, {"mode", "bad_digest"}}.dump(),
                                       1024, {});
  ASSERT_EQ(set.status, 200) << set.body;

  const HttpResponse damaged = get(base + path);
  ASSERT_EQ(damaged.status, 200);
  EXPECT_EQ(damaged.body.size(), first["qualities"]["1080"]["size"].get<std::uint64_t>());
  EXPECT_NE(vlv::sha256Hex(damaged.body), first["qualities"]["1080"]["sha256"].get<std::string>());

  const std::string missingPaths[] = {"/v1/textures/no_such_texture/1080", "/v1/textures/" + id + "/720",
                                      "/v1/thumbs/..%2Fcatalog.json", "/v1/thumbs/" + id + "/../../catalog.json"};
  for (const std::string& missing : missingPaths) {
    const HttpResponse r = get(base + missing);
    EXPECT_EQ(r.status, 404) << missing;
    EXPECT_EQ(r.body, R"({"error": "not_found"})") << missing;
  }
}

}  // namespace
