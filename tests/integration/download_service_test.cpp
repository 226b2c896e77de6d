// Texture downloads against the real local texture service: what reaches the store, the outcome
// of each fault, cancelling, and Apply that has to download first. Runs through
// tools/texture_service/with-service (one service per test process).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "explorer/app/app.h"
#include "explorer/service/catalog_client.h"
#include "plugin/file_services.h"
#include "plugin/texture_store.h"
#include "tests/support/app_frames.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/null_renderer.h"
#include "tests/support/service_control.h"
#include "tests/support/sync_watch.h"
#include "tests/support/temp_folder.h"

using nlohmann::json;

namespace {

using testing_support::runFramesUntil;
using testing_support::waitForBackgroundWork;

using Clock = std::chrono::steady_clock;

class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.available()) << "run through tools/texture_service/with-service";
    service.reset();
    ASSERT_TRUE(vlv::writeLanguageFile(false));
  }
  // Every job and thumbnail worker has ended: a process ending under Wine while one is inside
  // the transport can hang.
  void TearDown() override {
    for (const std::unique_ptr<App>& app : started) {
      EXPECT_TRUE(waitForBackgroundWork(*app, 60)) << "background work still running";
    }
  }

  // A fresh App with its catalog installed; the fixture keeps it until its threads have ended.
  App* start(SessionRequest request = {}) {
    App* app = started.emplace_back(std::make_unique<App>(
        std::move(request), testing_support::NullRenderer::services(renderer))).get();
    EXPECT_TRUE(runFramesUntil(*app, [&] { return app->catalogLoaded; }, 30)) << "no catalog install";
    EXPECT_GE(app->catalog.size(), 12u);
    return app;
  }

  static bool idle(App& app) {
    return runFramesUntil(app, [&] { return !app.downloadRunning; }, 60);
  }

  static std::string texturePath(const TextureInfo& t, int quality) {
    return "/v1/textures/" + t.id + (quality ? "/4k" : "/1080");
  }
  std::string served(const TextureInfo& t, int quality) const {
    return httpRequest("GET", service.base() + texturePath(t, quality), {}, {}, t.qualities[quality].size + 4096, {})
        .body;
  }
  // Nothing of this texture in the store, finished or temporary.
  static bool nothingStored(const TextureInfo& t) {
    for (const std::string& name : testing_support::entryNames(vlv::cacheFolder())) {
      if (name.rfind(t.id + "_", 0) == 0) return false;
    }
    return true;
  }

  testing_support::DataFolderSandbox sandbox;
  testing_support::ServiceControl service;
  std::shared_ptr<testing_support::NullRenderer> renderer = std::make_shared<testing_support::NullRenderer>();
  std::vector<std::unique_ptr<App>> started;
};

TEST_F(Downloads, StoresWhatWasServedBehindItsHeader) {
  auto app = start();
  const TextureInfo a = app->catalog[0];
  const TextureInfo b = app->catalog[1];
  const testing_support::SyncWatch watch(vlv::storePath(a.id, 1));
  app->enqueueDownload(a.id, 1, false);
  app->enqueueDownload(b.id, 0, false);
  ASSERT_TRUE(idle(*app));
  // The first store file reached the device before its rename made it the store's.
  const auto atSync = watch.atEachSync();
  ASSERT_FALSE(atSync.empty()) << "no sync";
  EXPECT_FALSE(atSync.front().has_value()) << "renamed before its sync";

  for (const auto& [t, quality] : {std::pair{a, 1}, std::pair{b, 0}}) {
    const std::string body = served(t, quality);
    ASSERT_EQ(body.size(), t.qualities[quality].size);
    std::string digest;
    for (std::size_t i = 0; i < 64; i += 2) digest += static_cast<char>(std::stoi(t.qualities[quality].sha256.substr(i, 2), nullptr, 16));
    EXPECT_EQ(testing_support::readBytes(vlv::storePath(t.id, quality)), "VLX1" + digest + body) << t.id;
    EXPECT_TRUE(app->isDownloaded(t.id, quality));
    EXPECT_FALSE(app->isDownloaded(t.id, 1 - quality));
  }
  EXPECT_EQ(testing_support::entryNames(vlv::cacheFolder()).size(), 2u) << "no temporary file left";
  EXPECT_EQ(app->statusText(), b.name + " downloaded.");
  EXPECT_FALSE(app->statusIsError());
  EXPECT_EQ(app->shared->downloadDone, b.qualities[0].size) << "progress reached the whole file";
  EXPECT_EQ(app->shared->downloadTotal, b.qualities[0].size);
}

TEST_F(Downloads, FailedDownloads) {
  struct Case {
    const char* what;
    json fault;          // for the first texture; empty: none
    bool storeBlocked;   // a folder stands where the first texture's store file belongs
    const char* message;
    bool nextRuns;       // the waiting request is still downloaded afterwards
    bool upperCaseDigest;  // the catalog lists the first texture's digest in upper case
  };
  const Case cases[] = {
      {"wrong digest", {{"bad_digest", true}}, false, "The data received is damaged. Try again.", true, false},
      {"gone from the service", {{"error", "not_found"}, {"status", 404}}, false, "It no longer exists on the server.",
       true, false},
      {"service error text", {{"error", "maintenance"}, {"status", 503}}, false, "Server error: maintenance", true, false},
      {"plain 502", {{"html", true}, {"status", 502}}, false, "Server error: http_502", true, false},
      // A body may exceed the catalog size by 4096 bytes, no more: this one arrives, and only its
      // digest fails; one byte more never arrives.
      {"body at its cap", {{"size", 4096}}, false, "The data received is damaged. Try again.", true, false},
      {"body over its cap", {{"size", 4097}}, false, "Can't reach the Velvra server. Check your internet connection.",
       false, false},
      {"connection dropped", {{"mode", "drop"}}, false,
       "Can't reach the Velvra server. Check your internet connection.", false, false},
      {"store write fails", {}, true, "Can't write to disk. Is it full?", false, false},
      // The served bytes are right; only the case of the listed digest differs.
      {"catalog digest in upper case", {}, false, "The data received is damaged. Try again.", true, true},
  };
  auto app = start();
  std::size_t next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service.reset();
    if (c.upperCaseDigest) {
      std::string& digest = app->catalog[next].qualities[0].sha256;
      std::transform(digest.begin(), digest.end(), digest.begin(), [](char ch) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      });
    }
    const TextureInfo first = app->catalog[next++];
    const TextureInfo second = app->catalog[next++];
    if (!c.fault.is_null()) {
      json rule = c.fault;
      rule["path"] = texturePath(first, 0);
      if (rule.contains("size")) rule["size"] = first.qualities[0].size + rule["size"].get<std::uint64_t>();
      service.fault(rule);
    }
    const std::filesystem::path blocked = vlv::storePath(first.id, 0);
    if (c.storeBlocked) std::filesystem::create_directories(blocked / "inside");

    app->enqueueDownload(first.id, 0, false);
    app->enqueueDownload(second.id, 0, false);
    ASSERT_TRUE(runFramesUntil(*app, [&] { return app->downloadQueue.size() < 2; }, 60)) << "the first completed";
    EXPECT_EQ(app->statusText(), first.name + ": " + c.message);
    EXPECT_TRUE(app->statusIsError());
    EXPECT_EQ(app->downloadRunning, c.nextRuns);
    ASSERT_TRUE(idle(*app));

    EXPECT_FALSE(app->isDownloaded(first.id, 0));
    if (c.storeBlocked) {
      EXPECT_TRUE(std::filesystem::is_directory(blocked));
      std::filesystem::remove_all(blocked);
    }
    EXPECT_TRUE(nothingStored(first)) << "nothing and no temporary file";
    EXPECT_EQ(service.countReceived(texturePath(second, 0)), c.nextRuns ? 1u : 0u);
    EXPECT_EQ(app->isDownloaded(second.id, 0), c.nextRuns);
    EXPECT_TRUE(app->downloadQueue.empty());
  }
}

TEST_F(Downloads, CancelDuringATrickle) {
  auto app = start();
  const TextureInfo slow = app->catalog[0];
  const TextureInfo next = app->catalog[1];
  service.fault({{"path", texturePath(slow, 0)}, {"mode", "trickle"}, {"chunk", 4096}, {"interval", 0.05}});
  // The next one stays silent for a while, so its counters can be seen as they were set at its
  // start, and then its connection closes without an answer (twice, when the transport sends it
  // again because the connection was a kept one).
  service.fault({{"path", texturePath(next, 0)}, {"mode", "stall"}, {"seconds", 3}});
  app->enqueueDownload(slow.id, 0, false);
  app->enqueueDownload(next.id, 0, false);

  ASSERT_TRUE(runFramesUntil(*app, [&] { return app->shared->downloadDone >= 8192; }, 30));
  EXPECT_EQ(app->shared->downloadTotal, slow.qualities[0].size);
  app->shared->downloadCancel = true;
  ASSERT_TRUE(runFramesUntil(*app, [&] { return app->downloadQueue.size() == 1; }, 30));

  EXPECT_EQ(app->statusText(), "");
  EXPECT_FALSE(app->statusIsError());
  EXPECT_FALSE(app->isDownloaded(slow.id, 0));
  EXPECT_TRUE(nothingStored(slow));
  EXPECT_TRUE(app->downloadRunning);
  EXPECT_EQ(app->downloadQueue.front().id, next.id);
  EXPECT_EQ(app->shared->downloadDone, 0u);
  EXPECT_EQ(app->shared->downloadTotal, next.qualities[0].size);
  EXPECT_FALSE(app->shared->downloadCancel);
  ASSERT_TRUE(runFramesUntil(*app, [&] { return service.countReceived(texturePath(next, 0)) >= 1; }, 10));

  ASSERT_TRUE(idle(*app));
  EXPECT_EQ(app->statusText(), next.name + ": Can't reach the Velvra server. Check your internet connection.");
}

TEST_F(Downloads, CancelEndsAStalledDownloadLikeAnyOther) {
  // The service sends part of the body and then holds the connection until it is reset, so
  // the transport's 20 s silence limit (a "network" error that drops the queue) is the only
  // other way out.
  auto app = start();
  const TextureInfo stalled = app->catalog[0];
  const TextureInfo next = app->catalog[1];
  service.fault({{"path", texturePath(stalled, 0)}, {"mode", "stall_body"}, {"send", 4096}, {"seconds", 3600}});
  app->enqueueDownload(stalled.id, 0, false);
  app->enqueueDownload(next.id, 0, false);
  ASSERT_TRUE(runFramesUntil(
      *app, [&] { return app->shared->downloadDone == 4096 && service.call("GET", "/held")["stalls"] == 1; }, 30));

  app->shared->downloadCancel = true;  // from this thread, while the job waits inside the transport
  ASSERT_TRUE(idle(*app));
  const json holding = service.call("GET", "/held");

  EXPECT_EQ(holding["stalls"], 1) << "ended by the cancel, not by the end of the stall";
  EXPECT_FALSE(app->statusIsError());
  EXPECT_EQ(app->statusText(), next.name + " downloaded.") << "the cancel itself showed nothing";
  EXPECT_FALSE(app->isDownloaded(stalled.id, 0));
  EXPECT_TRUE(nothingStored(stalled));
  EXPECT_TRUE(app->isDownloaded(next.id, 0)) << "the waiting request ran at once";
  EXPECT_EQ(service.countReceived(texturePath(stalled, 0)), 1u);
  EXPECT_EQ(service.countReceived(texturePath(next, 0)), 1u);
  EXPECT_TRUE(testing_support::readBytes(vlv::storePath(next.id, 0)).substr(36) == served(next, 0));
  service.reset();
}

TEST_F(Downloads, CancelAfterTheLastChunkHasNoEffect) {
  auto app = start();
  const TextureInfo t = app->catalog[0];
  app->enqueueDownload(t.id, 0, false);
  // The store file is there before its completion runs: every chunk has been received.
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(vlv::storePath(t.id, 0)) && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  app->shared->downloadCancel = true;
  ASSERT_TRUE(idle(*app));
  EXPECT_TRUE(app->isDownloaded(t.id, 0));
  EXPECT_EQ(app->statusText(), t.name + " downloaded.");
  EXPECT_EQ(testing_support::readBytes(vlv::storePath(t.id, 0)).size(), 36 + t.qualities[0].size);
}

TEST_F(Downloads, ApplyDownloadsFirstThenWritesTheResult) {
  testing_support::TempFolder folder;
  SessionRequest request;
  request.sessionFolder = folder.path();
  request.quality = 1;
  auto app = start(std::move(request));
  const TextureInfo running = app->catalog[0];
  const TextureInfo waiting = app->catalog[1];
  const TextureInfo chosen = app->catalog[2];
  service.fault({{"path", texturePath(running, 0)}, {"mode", "trickle"}, {"chunk", 65536}, {"interval", 0.02}});
  app->enqueueDownload(running.id, 0, false);
  app->enqueueDownload(waiting.id, 0, false);

  app->selectedId = chosen.id;
  app->requestApply();
  app->previewMode = 9;  // changed while the download runs: the result carries these
  app->previewFit = 1;
  app->previewOpacity = 64.4f;
  app->opacityTouched = true;

  ASSERT_TRUE(runFramesUntil(*app, [&] { return app->done; }, 60));
  const std::string result = R"({"blend":9,"fit":1,"id":")" + chosen.id + R"(","opacity":64.0,"quality":1})";
  EXPECT_EQ(testing_support::readBytes(folder / "result.json"), result);
  EXPECT_TRUE(app->isDownloaded(chosen.id, 1));
  EXPECT_TRUE(std::filesystem::exists(vlv::storePath(chosen.id, 1)));
  // The last frame draws with nothing running, and a second Apply in it changes nothing.
  EXPECT_TRUE(app->downloadQueue.empty());
  EXPECT_FALSE(app->downloadRunning);
  app->selectedId = app->catalog[3].id;
  app->previewMode = 4;
  app->requestApply();
  EXPECT_TRUE(app->downloadQueue.empty());
  EXPECT_FALSE(app->downloadRunning);
  app->selectedId = chosen.id;
  app->requestApply();
  EXPECT_EQ(testing_support::readBytes(folder / "result.json"), result);
  const std::vector<std::string> textures = [&] {
    std::vector<std::string> out;
    for (const std::string& p : service.receivedPaths()) {
      if (p.rfind("/v1/textures/", 0) == 0) out.push_back(p);
    }
    return out;
  }();
  EXPECT_EQ(textures, (std::vector<std::string>{texturePath(running, 0), texturePath(chosen, 1)}))
      << "the applied texture runs next; nothing starts once the result is written";
}

TEST_F(Downloads, MissingTexturesOfTheRequestAreFetchedAtStart) {
  // The catalog is fetched first; the request's missing list then queues, in its order.
  SessionRequest request;
  auto probe = start();
  const TextureInfo a = probe->catalog[3];
  const TextureInfo b = probe->catalog[4];
  ASSERT_TRUE(idle(*probe));
  request.missing = {{b.id, 1}, {"zz_not_served", 0}, {a.id, 0}, {b.id, 1}};
  service.reset();
  auto app = start(std::move(request));
  EXPECT_EQ(app->autoQueuedCount, 3);
  ASSERT_TRUE(idle(*app));
  EXPECT_TRUE(app->isDownloaded(b.id, 1));
  EXPECT_TRUE(app->isDownloaded(a.id, 0));
  std::vector<std::string> textures;
  for (const std::string& p : service.receivedPaths()) {
    if (p.rfind("/v1/textures/", 0) == 0) textures.push_back(p);
  }
  EXPECT_EQ(textures, (std::vector<std::string>{texturePath(b, 1), texturePath(a, 0)}));
}

// Offline, from the local copy of the catalog: what is in the store is still applied; what is not
// is refused without asking the service.
TEST_F(Downloads, OfflineApplyUsesTheStore) {
  auto online = start();
  ASSERT_NE(online->findTexture("metal_0003"), nullptr) << "the fixtures changed";
  online->enqueueDownload("metal_0003", 0, false);
  ASSERT_TRUE(idle(*online));
  ASSERT_TRUE(online->isDownloaded("metal_0003", 0));
  ASSERT_TRUE(std::filesystem::exists(catalogCachePath()));

  service.reset();
  service.fault({{"path", "/v1/*"}, {"mode", "drop"}});
  testing_support::TempFolder folder;
  SessionRequest request;
  request.sessionFolder = folder.path();
  App* app = start(std::move(request));
  ASSERT_TRUE(app->catalogOffline);

  app->selectedId = "wood_0001";
  app->requestApply();
  EXPECT_EQ(app->statusText(), "You're offline and this texture isn't downloaded.");
  EXPECT_TRUE(app->downloadQueue.empty());
  EXPECT_FALSE(app->done);

  app->selectedId = "metal_0003";
  app->requestApply();
  EXPECT_TRUE(app->done);
  EXPECT_EQ(testing_support::readBytes(folder / "result.json"), R"({"blend":2,"fit":0,"id":"metal_0003","quality":0})");
  for (const std::string& path : service.receivedPaths()) {
    EXPECT_NE(path.rfind("/v1/textures/", 0), 0u) << path;
  }
}

}  // namespace
