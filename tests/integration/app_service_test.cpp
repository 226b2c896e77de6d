// The App against the real local texture service, as the program runs it: the catalog job, the
// install, the thumbnail workers and their disk cache, with the service misbehaving on purpose.
// Runs through tools/texture_service/with-service (one service per test process).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "explorer/app/app.h"
#include "explorer/service/catalog_client.h"
#include "explorer/service/catalog_document.h"
#include "explorer/service/thumbnail_loader.h"
#include "plugin/data_folder.h"
#include "plugin/file_services.h"
#include "tests/support/app_frames.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/null_renderer.h"
#include "tests/support/service_control.h"
#include "tests/support/temp_folder.h"

using nlohmann::json;
using testing_support::NullRenderer;

namespace {

using testing_support::runFramesUntil;
using testing_support::waitForBackgroundWork;

using Clock = std::chrono::steady_clock;

class AppWithService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.available()) << "run through tools/texture_service/with-service";
    service.reset();
    const HttpResponse served = httpRequest("GET", service.base() + "/v1/catalog", {}, {}, catalogCap, {});
    ASSERT_EQ(served.status, 200);
    servedCatalog = served.body;
    service.reset();
    ASSERT_TRUE(vlv::writeLanguageFile(false));
  }

  // A fresh App, as at a start of the program, once its catalog has been installed.
  std::unique_ptr<App> start() {
    auto app = std::make_unique<App>(SessionRequest{}, NullRenderer::services(renderer));
    EXPECT_TRUE(runFramesUntil(*app, [&] { return app->catalogLoaded; }, 30)) << "no catalog install";
    return app;
  }

  // A small catalog made from the served one: its first entries, edited.
  std::string catalogOf(std::size_t count, const std::function<void(json&)>& edit = {}) const {
    json doc = json::parse(servedCatalog);
    json& textures = doc["textures"];
    textures.erase(textures.begin() + static_cast<std::ptrdiff_t>(count), textures.end());
    if (edit) edit(textures);
    return doc.dump();
  }

  testing_support::DataFolderSandbox sandbox;
  testing_support::ServiceControl service;
  std::shared_ptr<NullRenderer> renderer = std::make_shared<NullRenderer>();
  std::string servedCatalog;
};

TEST_F(AppWithService, OnlineRunInstallsTheCatalogAndEveryThumbnail) {
  auto app = start();
  std::vector<TextureInfo> expected;
  ASSERT_TRUE(parseCatalog(servedCatalog, expected));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(app->catalog.size(), expected.size());
  EXPECT_FALSE(app->catalogOffline);
  EXPECT_EQ(app->catalogError, "");
  EXPECT_EQ(app->visibleIndices.size(), expected.size());
  EXPECT_EQ(vlv::readFileCapped(catalogCachePath(), catalogCap), servedCatalog) << "the answer is kept as it came";

  ASSERT_TRUE(waitForBackgroundWork(*app, 60));
  EXPECT_EQ(app->thumbnails.size(), expected.size());
  for (const auto& [id, thumb] : app->thumbnails) {
    EXPECT_GT(thumb.width, 0) << id;
    EXPECT_EQ(thumb.pixels.size(), static_cast<std::size_t>(thumb.width * thumb.height * 3)) << id;
    EXPECT_NE(thumb.image, 0u) << id;
  }
  EXPECT_EQ(service.countReceived("/v1/catalog"), 1u);
  for (const TextureInfo& t : expected) EXPECT_EQ(service.countReceived("/v1/thumbs/" + t.id), 1u) << t.id;

  // The next start reads every thumbnail from the cache: only the catalog is asked for.
  service.reset();
  auto again = start();
  ASSERT_TRUE(waitForBackgroundWork(*again, 60));
  EXPECT_EQ(again->thumbnails.size(), expected.size());
  EXPECT_EQ(service.receivedPaths(), std::vector<std::string>{"/v1/catalog"});
}

TEST_F(AppWithService, CatalogStates) {
  struct Case {
    const char* what;
    bool cached;       // a catalog.json from an earlier online run exists
    json fault;        // how the service answers /v1/catalog
    bool offline;
    const char* error;
    std::size_t entries;  // 0: as many as served; otherwise exactly this
  };
  const Case cases[] = {
      {"unreachable, with a copy", true, {{"mode", "drop"}}, true, "", 0},
      {"unreachable, no copy", false, {{"mode", "drop"}}, false,
       "Can't reach the Velvra server. Check your internet connection.", 0},
      {"broken 200, with a copy", true, {{"body", "<html>not json</html>"}}, true, "", 0},
      {"broken 200, no copy", false, {{"body", "{\"textures\":{}}"}}, false, "The data received is damaged. Try again.", 0},
      {"service error text", false, {{"error", "maintenance"}, {"status", 503}}, false, "Server error: maintenance", 0},
      {"rate limited, with a copy", true, {{"error", "rate_limited"}, {"status", 429}}, true, "", 0},
      {"empty list", false, {{"body", "{\"textures\":[]}"}}, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(catalogCachePath());
    if (c.cached) {
      ASSERT_TRUE(vlv::writeFileAtomic(catalogCachePath(), servedCatalog));
    }
    service.reset();
    json rule = c.fault;
    rule["path"] = "/v1/catalog";
    service.fault(rule);

    auto app = start();
    EXPECT_EQ(app->catalogOffline, c.offline);
    EXPECT_EQ(app->catalogError, c.error);
    const bool listed = c.offline;
    std::vector<TextureInfo> served;
    parseCatalog(servedCatalog, served);
    EXPECT_EQ(app->catalog.size(), listed ? served.size() : 0u);
    // A copy is replaced only by an answer that parses.
    if (c.cached) {
      EXPECT_EQ(vlv::readFileCapped(catalogCachePath(), catalogCap), servedCatalog);
    }
    if (std::string(c.what) == "empty list") {
      EXPECT_EQ(vlv::readFileCapped(catalogCachePath(), catalogCap), std::string("{\"textures\":[]}"));
    }
    waitForBackgroundWork(*app, 60);
  }
}

TEST_F(AppWithService, ThumbnailCacheAndFaults) {
  // Entry 0: answered 404 both times. Entry 1: a PNG. Entry 2: a 4K digest with a 'g'.
  // Entry 3: an empty cache file left by an earlier run. Entry 4 is entry 5 again (same id).
  const std::string doc = catalogOf(6, [](json& t) {
    std::string digest = t[2]["qualities"]["4k"]["sha256"];
    digest[20] = 'g';
    t[2]["qualities"]["4k"]["sha256"] = digest;
    t[4] = t[5];
  });
  std::vector<TextureInfo> list;
  ASSERT_TRUE(parseCatalog(doc, list));
  service.fault({{"path", "/v1/catalog"}, {"body", doc}});
  service.fault({{"path", "/v1/thumbs/" + list[0].id}, {"error", "not_found"}, {"status", 404}});
  service.fault({{"path", "/v1/thumbs/" + list[1].id}, {"body", "PNG\r\n\x1a\n not a jpeg"}});
  std::filesystem::create_directories(thumbsFolder());
  testing_support::writeBytes(thumbnailCachePath(list[3]), "");

  const auto started = Clock::now();
  auto app = start();
  ASSERT_TRUE(waitForBackgroundWork(*app, 60));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  EXPECT_EQ(app->thumbnails.count(list[0].id), 0u);
  EXPECT_EQ(service.countReceived("/v1/thumbs/" + list[0].id), 2u) << "one retry";
  EXPECT_GE(seconds, 1.0) << "the retry waits a second";
  EXPECT_FALSE(std::filesystem::exists(thumbnailCachePath(list[0]))) << "a failure caches nothing";

  EXPECT_EQ(app->thumbnails.count(list[1].id), 0u) << "a PNG does not decode";
  EXPECT_TRUE(std::filesystem::exists(thumbnailCachePath(list[1]))) << "but it is cached as it came";

  EXPECT_EQ(app->thumbnails.count(list[2].id), 0u);
  EXPECT_EQ(service.countReceived("/v1/thumbs/" + list[2].id), 0u) << "a non-hexadecimal digest asks nothing";

  EXPECT_EQ(app->thumbnails.count(list[3].id), 1u) << "an empty cache file is fetched again";
  EXPECT_EQ(service.countReceived("/v1/thumbs/" + list[3].id), 1u);
  EXPECT_GT(std::filesystem::file_size(thumbnailCachePath(list[3])), 0u);

  EXPECT_EQ(app->thumbnails.count(list[5].id), 1u);
  // Both entries of the same id are loaded and installed (the second may find the first's cache
  // file): three pictures reached the renderer, entries 3, 4 and 5.
  EXPECT_EQ(renderer->images.size(), 3u);

  // The next run: the PNG is not asked for again, the 404 one is.
  service.reset();
  service.fault({{"path", "/v1/catalog"}, {"body", doc}});
  service.fault({{"path", "/v1/thumbs/" + list[0].id}, {"error", "not_found"}, {"status", 404}});
  auto again = start();
  ASSERT_TRUE(waitForBackgroundWork(*again, 60));
  EXPECT_EQ(service.countReceived("/v1/thumbs/" + list[1].id), 0u);
  EXPECT_EQ(service.countReceived("/v1/thumbs/" + list[0].id), 2u);
}

}  // namespace
