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
#include "tests/support/hostile_json.h"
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
    json fault;        // how the service answers /v1/catalog (null: with its list)
    bool offline;
    const char* error;
    std::size_t entries;  // 0: as many as served; otherwise exactly this
  };
  const std::string damaged = "The data received is damaged. Try again.";
  // Taken whole by a reader that stops at the NUL byte, and stored as the copy, before.
  const std::string listThenNul = testing_support::withNulAndGarbage(R"({"textures":[]})");
  const Case cases[] = {
      {"unreachable, with a copy", true, {{"mode", "drop"}}, true, "", 0},
      {"unreachable, no copy", false, {{"mode", "drop"}}, false,
       "Can't reach the Velvra server. Check your internet connection.", 0},
      {"broken 200, with a copy", true, {{"body", "<html>not json</html>"}}, true, "", 0},
      {"broken 200, no copy", false, {{"body", "{\"textures\":{}}"}}, false, damaged.c_str(), 0},
      {"service error text", false, {{"error", "maintenance"}, {"status", 503}}, false, "Server error: maintenance", 0},
      {"rate limited, with a copy", true, {{"error", "rate_limited"}, {"status", 429}}, true, "", 0},
      {"empty list", false, {{"body", "{\"textures\":[]}"}}, false, "", 0},
      {"a list, then a NUL and garbage, with a copy", true, {{"body", listThenNul}}, true, "", 0},
      {"a list, then a NUL and garbage, no copy", false, {{"body", listThenNul}}, false, damaged.c_str(), 0},
      // The copy is an older, shorter list: the served one must win and replace it.
      {"the service answered, a copy exists", true, nullptr, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(catalogCachePath());
    const bool answered = c.fault.is_null();
    if (c.cached) {
      ASSERT_TRUE(vlv::writeFileAtomic(catalogCachePath(), answered ? catalogOf(2) : servedCatalog));
    }
    service.reset();
    if (!answered) {
      json rule = c.fault;
      rule["path"] = "/v1/catalog";
      service.fault(rule);
    }

    auto app = start();
    EXPECT_EQ(app->catalogOffline, c.offline);
    EXPECT_EQ(app->catalogError, c.error);
    const bool listed = c.offline || answered;
    std::vector<TextureInfo> served;
    parseCatalog(servedCatalog, served);
    EXPECT_EQ(app->catalog.size(), listed ? served.size() : 0u);
    // A copy is replaced only by an answer that parses.
    if (c.cached) {
      EXPECT_EQ(vlv::readFileCapped(catalogCachePath(), catalogCap), servedCatalog);
    }
    if (!c.cached && c.error == damaged) {
      EXPECT_FALSE(std::filesystem::exists(catalogCachePath())) << "a refused answer is never the copy";
    }
    if (std::string(c.what) == "empty list") {
      EXPECT_EQ(vlv::readFileCapped(catalogCachePath(), catalogCap), std::string("{\"textures\":[]}"));
    }
    waitForBackgroundWork(*app, 60);
  }
}

TEST_F(AppWithService, ThumbnailCacheAndFaults) {
  // Entry 0: answered 404 both times, over a cache file that is no picture. Entry 1: a PNG. Entry 2: a 4K digest with a 'g'.
  // Entry 3: an empty cache file left by an earlier run. Entry 4 is entry 5 again (same id).
  // Entry 6: a cache file that is no picture. Every 4K digest is "N..." for entry N - 1 and every
  // 1080 digest "f...", so the cache names below are known in advance.
  const std::string doc = catalogOf(7, [](json& t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
      t[i]["qualities"]["4k"]["sha256"] = std::string(64, static_cast<char>('1' + i));
      t[i]["qualities"]["1080"]["sha256"] = std::string(64, 'f');
    }
    std::string digest = t[2]["qualities"]["4k"]["sha256"];
    digest[20] = 'g';
    t[2]["qualities"]["4k"]["sha256"] = digest;
    t[4] = t[5];
  });
  std::vector<TextureInfo> list;
  ASSERT_TRUE(parseCatalog(doc, list));
  const std::vector<std::string> ids{"wood_0001", "concrete_0002", "metal_0003", "fabric_0004",
                                     "paper_0006", "paper_0006", "film_0007"};
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(list[i].id, ids[i]) << "the fixtures changed";
  const std::filesystem::path thumbs = vlv::dataFolder() / "thumbs";
  service.fault({{"path", "/v1/catalog"}, {"body", doc}});
  service.fault({{"path", "/v1/thumbs/wood_0001"}, {"error", "not_found"}, {"status", 404}});
  service.fault({{"path", "/v1/thumbs/concrete_0002"}, {"body", "PNG\r\n\x1a\n not a jpeg"}});
  std::filesystem::create_directories(thumbs);
  testing_support::writeBytes(thumbs / "wood_0001_111111111111.jpg", "\xFF\xD8 cut short");
  testing_support::writeBytes(thumbs / "fabric_0004_444444444444.jpg", "");
  testing_support::writeBytes(thumbs / "film_0007_777777777777.jpg", "<html>502 Bad Gateway</html>");

  const auto started = Clock::now();
  auto app = start();
  ASSERT_TRUE(waitForBackgroundWork(*app, 60));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  EXPECT_EQ(app->thumbnails.count("wood_0001"), 0u);
  EXPECT_EQ(service.countReceived("/v1/thumbs/wood_0001"), 2u) << "one retry";
  EXPECT_GE(seconds, 1.0) << "the retry waits a second";

  EXPECT_EQ(app->thumbnails.count("concrete_0002"), 0u) << "a PNG does not decode";
  EXPECT_EQ(service.countReceived("/v1/thumbs/concrete_0002"), 1u) << "bytes that came are not asked again";

  EXPECT_EQ(app->thumbnails.count("metal_0003"), 0u);
  EXPECT_EQ(service.countReceived("/v1/thumbs/metal_0003"), 0u) << "a non-hexadecimal digest asks nothing";

  EXPECT_EQ(app->thumbnails.count("fabric_0004"), 1u) << "an empty cache file is fetched again";
  EXPECT_EQ(service.countReceived("/v1/thumbs/fabric_0004"), 1u);
  EXPECT_EQ(app->thumbnails.count("film_0007"), 1u) << "a cache file that is no picture is fetched again";
  EXPECT_EQ(service.countReceived("/v1/thumbs/film_0007"), 1u);
  EXPECT_EQ(app->thumbnails.count("paper_0006"), 1u);

  // Only pictures are kept, each under the id and the start of the 4K digest; the cache file of
  // entry 0 that was no picture is gone even though the service had nothing better.
  EXPECT_EQ(testing_support::entryNames(thumbs),
            (std::vector<std::string>{"fabric_0004_444444444444.jpg", "film_0007_777777777777.jpg",
                                      "paper_0006_666666666666.jpg"}));
  EXPECT_EQ(testing_support::readBytes(thumbs / "film_0007_777777777777.jpg"),
            httpRequest("GET", service.base() + "/v1/thumbs/film_0007", {}, {}, 1 << 22, {}).body);
  // Both entries of the same id are loaded and installed (the second may find the first's cache
  // file): four pictures reached the renderer, entries 3, 4, 5 and 6.
  EXPECT_EQ(renderer->images.size(), 4u);

  // The next run: the cached ones are read from disk; the PNG and the 404 are asked for again.
  service.reset();
  service.fault({{"path", "/v1/catalog"}, {"body", doc}});
  service.fault({{"path", "/v1/thumbs/wood_0001"}, {"error", "not_found"}, {"status", 404}});
  auto again = start();
  ASSERT_TRUE(waitForBackgroundWork(*again, 60));
  EXPECT_EQ(again->thumbnails.count("concrete_0002"), 1u) << "the PNG's entry now gets the service's picture";
  for (const char* id : {"fabric_0004", "paper_0006", "film_0007"}) {
    EXPECT_EQ(service.countReceived(std::string("/v1/thumbs/") + id), 0u) << id;
  }
  EXPECT_EQ(service.countReceived("/v1/thumbs/concrete_0002"), 1u);
  EXPECT_EQ(service.countReceived("/v1/thumbs/wood_0001"), 2u);
}

// What one fetch gives, and what it leaves in the cache, for each kind of answer; a body is
// accepted up to 2,097,152 bytes.
TEST_F(AppWithService, ThumbnailFetchOutcomes) {
  std::vector<TextureInfo> list;
  ASSERT_TRUE(parseCatalog(catalogOf(1, [](json& t) { t[0]["qualities"]["4k"]["sha256"] = std::string(64, 'a'); }), list));
  const TextureInfo& entry = list[0];
  ASSERT_EQ(entry.id, "wood_0001");
  const std::filesystem::path cached = vlv::dataFolder() / "thumbs" / "wood_0001_aaaaaaaaaaaa.jpg";
  struct Case {
    const char* what;
    json fault;  // for /v1/thumbs/wood_0001; empty: served as it is
    ThumbnailOutcome outcome;
    bool cachedAfter;
  };
  const Case cases[] = {
      {"the picture", {}, ThumbnailOutcome::picture, true},
      {"an HTML page with 200", {{"html", true}, {"status", 200}}, ThumbnailOutcome::notAPicture, false},
      {"an empty 200", {{"body", ""}}, ThumbnailOutcome::notAPicture, false},
      {"a body of exactly the cap", {{"size", 2097152}}, ThumbnailOutcome::notAPicture, false},
      {"a body one byte over the cap", {{"size", 2097153}}, ThumbnailOutcome::unavailable, false},
      {"cut short", {{"mode", "truncate"}}, ThumbnailOutcome::unavailable, false},
      {"a 404", {{"error", "not_found"}, {"status", 404}}, ThumbnailOutcome::unavailable, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(vlv::dataFolder() / "thumbs");
    service.reset();
    if (!c.fault.is_null()) {
      json rule = c.fault;
      rule["path"] = "/v1/thumbs/wood_0001";
      service.fault(rule);
    }
    vlv::Texture picture;
    EXPECT_EQ(fetchThumbnail(entry, picture), c.outcome);
    EXPECT_EQ(picture.width > 0, c.outcome == ThumbnailOutcome::picture);
    EXPECT_EQ(std::filesystem::exists(cached), c.cachedAfter);
    EXPECT_EQ(service.countReceived("/v1/thumbs/wood_0001"), 1u);
  }
}

// The catalog is accepted up to 4,194,304 bytes, from the service and from the local copy. A
// body of that size that is no catalog arrives and fails to parse; one byte more never arrives.
TEST_F(AppWithService, CatalogSizeCap) {
  for (const auto& [size, code] : {std::pair{4194304, "bad_data"}, std::pair{4194305, "network"}}) {
    SCOPED_TRACE(size);
    service.reset();
    service.fault({{"path", "/v1/catalog"}, {"size", size}});
    std::vector<TextureInfo> list;
    EXPECT_EQ(fetchCatalog(list).code, code);
  }
  for (const auto& [size, loads] : {std::pair{std::size_t{4194304}, true}, std::pair{std::size_t{4194305}, false}}) {
    SCOPED_TRACE(size);
    std::string copy = servedCatalog;
    ASSERT_LT(copy.size(), size);
    copy.resize(size, ' ');  // white space after the document still parses
    ASSERT_TRUE(vlv::writeFileAtomic(catalogCachePath(), copy));
    std::vector<TextureInfo> list;
    EXPECT_EQ(loadCachedCatalog(list), loads);
    EXPECT_EQ(list.empty(), !loads);
  }
}

}  // namespace
