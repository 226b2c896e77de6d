// The catalog, thumbnail and download code paths against the real local texture service when it
// frames its answers with "Transfer-Encoding: chunked" (no Content-Length): whole bodies arrive
// whole, a body over the request's cap is refused, and a body cut short is never a success.
// Runs through tools/texture_service/with-service with the generated fixtures.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "explorer/service/catalog_client.h"
#include "explorer/service/catalog_document.h"
#include "explorer/service/downloads.h"
#include "explorer/service/thumbnail_loader.h"
#include "plugin/file_services.h"
#include "plugin/texture.h"
#include "plugin/texture_store.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/service_control.h"
#include "tests/support/temp_folder.h"
#include "tests/support/under_wine.h"

using nlohmann::json;

namespace {

HttpResponse get(const std::string& url, std::uint64_t cap) { return httpRequest("GET", url, {}, {}, cap, {}); }

class Chunked : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.available()) << "run through tools/texture_service/with-service --catalog";
    service.reset();
    // What the service sends without any fault, framed by Content-Length.
    const HttpResponse served = get(service.base() + "/v1/catalog", catalogCap);
    ASSERT_EQ(served.status, 200);
    catalogBytes = served.body;
    ASSERT_TRUE(parseCatalog(catalogBytes, catalog));
    ASSERT_FALSE(catalog.empty());
    texture = catalog[0];
    thumbBytes = get(service.base() + thumbPath(texture), thumbnailCap).body;
    ASSERT_FALSE(thumbBytes.empty());
    textureBytes = get(service.base() + texturePath(texture, 0), texture.qualities[0].size).body;
    ASSERT_EQ(textureBytes.size(), texture.qualities[0].size);
    service.reset();
  }

  static std::string thumbPath(const TextureInfo& t) { return "/v1/thumbs/" + t.id; }
  static std::string texturePath(const TextureInfo& t, int quality) {
    return "/v1/textures/" + t.id + (quality == 1 ? "/4k" : "/1080");
  }
  void fault(const std::string& path, json rule) {
    rule["path"] = path;
    rule["times"] = 1;
    service.fault(rule);
  }
  // Nothing at all of this texture in the store, finished or temporary.
  static bool nothingStored(const TextureInfo& t) {
    for (const std::string& name : testing_support::entryNames(vlv::cacheFolder())) {
      if (name.rfind(t.id + "_", 0) == 0) return false;
    }
    return true;
  }
  static bool exists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
  }

  testing_support::DataFolderSandbox sandbox;
  testing_support::ServiceControl service;
  std::string catalogBytes;
  std::vector<TextureInfo> catalog;
  TextureInfo texture;
  std::string thumbBytes;
  std::string textureBytes;
};

TEST_F(Chunked, WholeBodiesArriveWhole) {
  // Chunk sizes that do not divide the bodies; the download trickles, so it spans many reads.
  fault("/v1/catalog", {{"chunked", 1000}});
  fault(thumbPath(texture), {{"chunked", 777}});
  fault(texturePath(texture, 0), {{"chunked", 3001}, {"mode", "trickle"}, {"chunk", 20000}, {"interval", 0.01}});

  std::vector<TextureInfo> list;
  const ServiceResult fetched = fetchCatalog(list);
  ASSERT_TRUE(fetched.ok) << fetched.code;
  ASSERT_EQ(list.size(), catalog.size());
  EXPECT_EQ(list.back().id, catalog.back().id);
  EXPECT_TRUE(testing_support::readBytes(catalogCachePath()) == catalogBytes) << "the offline copy is what came";

  vlv::Texture picture;
  EXPECT_EQ(fetchThumbnail(texture, picture), ThumbnailOutcome::picture);
  EXPECT_GT(picture.width, 0);
  EXPECT_TRUE(testing_support::readBytes(thumbnailCachePath(texture)) == thumbBytes);

  std::vector<std::uint64_t> progress;
  const ServiceResult downloaded = downloadTexture(texture, 0, [&](std::uint64_t received, std::uint64_t expected) {
    EXPECT_EQ(expected, texture.qualities[0].size);
    progress.push_back(received);
    return true;
  });
  ASSERT_TRUE(downloaded.ok) << downloaded.code;
  EXPECT_EQ(vlv::storedDigest(texture.id, 0), texture.qualities[0].sha256);
  const std::string stored = testing_support::readBytes(vlv::storePath(texture.id, 0));
  ASSERT_EQ(stored.size(), vlv::storeHeaderSize + textureBytes.size());
  EXPECT_TRUE(stored.compare(vlv::storeHeaderSize, std::string::npos, textureBytes) == 0);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), textureBytes.size());

  // Each of the three was served chunked, once.
  EXPECT_EQ(service.call("GET", "/fault")["faults"].size(), 0u);
}

TEST_F(Chunked, OverTheCapIsRefused) {
  const std::uint64_t textureCap = texture.qualities[0].size + 4096;
  struct Case {
    const char* what;
    std::uint64_t size;
    const char* code;  // of the catalog or download; for the thumbnail "" means it arrives
  };
  // At the cap the transport accepts the bytes and the caller judges them; one more is refused.
  {
    SCOPED_TRACE("catalog");
    for (const Case& c : {Case{"at the cap", catalogCap, "bad_data"}, Case{"one over", catalogCap + 1, "network"}}) {
      fault("/v1/catalog", {{"chunked", 65536}, {"size", c.size}});
      std::vector<TextureInfo> list;
      const ServiceResult r = fetchCatalog(list);
      EXPECT_FALSE(r.ok) << c.what;
      EXPECT_EQ(r.code, c.code) << c.what;
      EXPECT_FALSE(exists(catalogCachePath())) << c.what;
    }
  }
  {
    SCOPED_TRACE("thumbnail");
    // Generated bytes are no picture: "notAPicture" shows that they came through.
    vlv::Texture picture;
    fault(thumbPath(texture), {{"chunked", 65536}, {"size", thumbnailCap}});
    EXPECT_EQ(fetchThumbnail(texture, picture), ThumbnailOutcome::notAPicture);
    fault(thumbPath(texture), {{"chunked", 65536}, {"size", thumbnailCap + 1}});
    EXPECT_EQ(fetchThumbnail(texture, picture), ThumbnailOutcome::unavailable);
    EXPECT_FALSE(exists(thumbnailCachePath(texture)));
  }
  {
    SCOPED_TRACE("download");
    for (const Case& c : {Case{"at the cap", textureCap, "bad_data"}, Case{"one over", textureCap + 1, "network"}}) {
      fault(texturePath(texture, 0), {{"chunked", 4096}, {"size", c.size}});
      const ServiceResult r = downloadTexture(texture, 0, {});
      EXPECT_FALSE(r.ok) << c.what;
      EXPECT_EQ(r.code, c.code) << c.what;
      EXPECT_TRUE(nothingStored(texture)) << c.what;
    }
  }
}

// Registered on its own: under Wine it is skipped, not passed.
TEST_F(Chunked, CutShortIsNeverASuccess) {
  if (testing_support::underWine()) {
    GTEST_SKIP() << "Wine's WinHTTP takes any close of the connection as the end of a chunked body";
  }
  struct Cut {
    const char* what;
    std::uint64_t send;  // body bytes sent before the connection closes
  };
  // Every byte of the body but no terminating empty chunk: what arrived would parse, match its
  // digest and decode, so only the framing can tell.
  const auto cuts = [](std::uint64_t whole) {
    return std::vector<Cut>{{"before the terminating chunk", whole},
                            {"inside a chunk", whole / 2 + 7},
                            {"right after the headers", 0}};
  };
  std::error_code ignored;  // each case starts from nothing stored, whatever the one before left
  for (const Cut& cut : cuts(catalogBytes.size())) {
    fault("/v1/catalog", {{"chunked", 1000}, {"mode", "truncate"}, {"send", cut.send}});
    std::vector<TextureInfo> list;
    const ServiceResult r = fetchCatalog(list);
    EXPECT_FALSE(r.ok) << "catalog, " << cut.what;
    EXPECT_EQ(r.code, "network") << "catalog, " << cut.what;
    EXPECT_FALSE(exists(catalogCachePath())) << "catalog, " << cut.what;
    std::filesystem::remove(catalogCachePath(), ignored);
  }
  for (const Cut& cut : cuts(thumbBytes.size())) {
    fault(thumbPath(texture), {{"chunked", 1000}, {"mode", "truncate"}, {"send", cut.send}});
    vlv::Texture picture;
    EXPECT_EQ(fetchThumbnail(texture, picture), ThumbnailOutcome::unavailable) << "thumbnail, " << cut.what;
    EXPECT_FALSE(exists(thumbnailCachePath(texture))) << "thumbnail, " << cut.what;
    std::filesystem::remove(thumbnailCachePath(texture), ignored);
  }
  for (const Cut& cut : cuts(textureBytes.size())) {
    fault(texturePath(texture, 0), {{"chunked", 4096}, {"mode", "truncate"}, {"send", cut.send}});
    const ServiceResult r = downloadTexture(texture, 0, {});
    EXPECT_FALSE(r.ok) << "download, " << cut.what;
    EXPECT_EQ(r.code, "network") << "download, " << cut.what;
    EXPECT_TRUE(nothingStored(texture)) << "download, " << cut.what;
    std::filesystem::remove(vlv::storePath(texture.id, 0), ignored);
  }
}

}  // namespace
