// The download queue, the completion of a download and the Apply decision, without a service: the
// test environment's service address is a closed loopback port, so a started download fails at
// once, and its completion only runs when the test drains the hand-back queue. Completions are
// otherwise fed by hand, one outcome code at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "explorer/app/app.h"
#include "plugin/file_services.h"
#include "plugin/texture_store.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/null_renderer.h"
#include "tests/support/read_only_folder.h"
#include "tests/support/sync_watch.h"
#include "tests/support/temp_folder.h"

namespace {

// Builds a catalog item whose size depends on the quality and on the length of the id: "tex_a" has
// 1000 + 5 = 1005 bytes at quality 0 and 2000 + 5 = 2005 at quality 1. A download total taken from
// the wrong quality therefore shows. The digest is just 64 times 'a'; a test that needs it to
// match stored bytes sets its own.
TextureInfo entry(std::string id, std::string name) {
  TextureInfo t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.category = "stone";
  for (int q = 0; q < 2; ++q) {
    t.qualities[q] = {1920 * (q + 1), 1080 * (q + 1), 1000u * (q + 1) + t.id.size(), std::string(64, 'a')};
  }
  return t;
}

struct Op {
  const char* id;
  int quality;
  bool apply;
};

// Turns the queue into one string, so a single comparison checks order, quality and flag together.
// Every entry ends in a blank, the last one too, which is why the expected texts do; an empty
// queue gives "".
std::string describe(const std::deque<DownloadRequest>& queue) {
  std::string out;
  for (const DownloadRequest& r : queue) {
    out += r.id + "/" + std::to_string(r.quality) + (r.applyWhenDone ? "!" : "") + " ";
  }
  return out;
}

// The members exist before a test body runs, so an App made there already meets the sandboxed data
// folder. The renderer is shared with each App through its services.
struct DownloadQueue : ::testing::Test {
  testing_support::DataFolderSandbox sandbox;
  std::shared_ptr<testing_support::NullRenderer> renderer = std::make_shared<testing_support::NullRenderer>();

  // An App whose own catalog job has finished (empty, no service), then given this catalog.
  std::unique_ptr<App> make(SessionRequest request = {}) {
    auto app = std::make_unique<App>(std::move(request), testing_support::NullRenderer::services(renderer));
    const auto start = std::chrono::steady_clock::now();
    // The job's result arrives through the UI queue, so waiting without draining would never see
    // catalogLoaded turn true. The limit of 30 seconds turns a hang into a failed check with the
    // time it took.
    while (!app->catalogLoaded && std::chrono::steady_clock::now() < start + std::chrono::seconds(30)) {
      app->drainUiTasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(app->catalogLoaded)
        << "no catalog install after "
        << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s";
    // Comes after the App's own job is done, since a later install of that empty catalog would
    // take these textures away again.
    app->installCatalog(catalog());
    return app;
  }

  static std::vector<TextureInfo> catalog() {
    return {entry("tex_a", "A"), entry("tex_b", "B"), entry("tex_c", "C"), entry("tex_d", "D")};
  }
};

TEST_F(DownloadQueue, EnqueueDecisions) {
  struct Case {
    const char* what;
    std::vector<Op> ops;
    const char* queue;  // front first; "!" marks applyWhenDone
  };
  // The front entry is the running download and keeps its place. An apply request that is not
  // queued yet goes to the second place, so the newest one runs next: with tex_a running and tex_b
  // waiting, tex_c goes before tex_b and then tex_d before tex_c, giving a, d, c, b. An unknown id
  // is found out only when its turn to start comes, so it is dropped at once while idle but stays
  // queued behind a running download.
  const Case cases[] = {
      {"idle start", {{"tex_a", 0, false}}, "tex_a/0 "},
      {"apply while idle starts it", {{"tex_d", 1, true}}, "tex_d/1! "},
      {"same request twice is one", {{"tex_a", 0, false}, {"tex_b", 1, false}, {"tex_b", 1, false}},
       "tex_a/0 tex_b/1 "},
      {"other quality is another request", {{"tex_a", 0, false}, {"tex_a", 1, false}}, "tex_a/0 tex_a/1 "},
      {"apply on a waiting request keeps its place",
       {{"tex_a", 0, false}, {"tex_b", 0, false}, {"tex_c", 0, false}, {"tex_b", 0, true}},
       "tex_a/0 tex_b/0! tex_c/0 "},
      {"apply on the running request", {{"tex_a", 0, false}, {"tex_b", 0, false}, {"tex_a", 0, true}},
       "tex_a/0! tex_b/0 "},
      {"a later plain request keeps the flag", {{"tex_a", 0, false}, {"tex_b", 0, true}, {"tex_b", 0, false}},
       "tex_a/0 tex_b/0! "},
      {"apply goes right behind the running download",
       {{"tex_a", 0, false}, {"tex_b", 0, false}, {"tex_c", 0, true}, {"tex_d", 1, true}},
       "tex_a/0 tex_d/1! tex_c/0! tex_b/0 "},
      {"unknown id while idle is dropped", {{"zz_gone", 0, true}}, ""},
      {"unknown id behind the running one waits its turn", {{"tex_a", 0, false}, {"zz_gone", 0, false}},
       "tex_a/0 zz_gone/0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto app = make();
    // Leftovers as from an earlier download. The checks below show that starting a new one resets
    // both the cancel flag and the byte count.
    app->shared->downloadCancel = true;
    app->shared->downloadDone = 77;
    for (const Op& op : c.ops) app->enqueueDownload(op.id, op.quality, op.apply);
    EXPECT_EQ(describe(app->downloadQueue), c.queue);
    // The rule the queue keeps: a download is running exactly when there is an entry in front.
    EXPECT_EQ(app->downloadRunning, !app->downloadQueue.empty());
    if (app->downloadRunning) {
      const DownloadRequest& front = app->downloadQueue.front();
      // The expected size comes from the catalog at the quality of the front entry, so "tex_d/1!"
      // has to show 2005 and not 1005.
      EXPECT_EQ(app->shared->downloadTotal, app->findTexture(front.id)->qualities[front.quality].size);
      EXPECT_EQ(app->shared->downloadDone, 0u);
      EXPECT_FALSE(app->shared->downloadCancel);
    }
  }
}

TEST_F(DownloadQueue, InstallQueuesTheMissingTextures) {
  const std::string payload = "stored texture";
  SessionRequest request;
  // Traced in order: tex_b/1 is queued, zz_gone is not in the catalog, tex_c/0 is already stored,
  // the second tex_b/1 is counted but not queued again, then tex_a/0 and tex_b/0 follow. That
  // makes a count of 4 and three queue entries.
  request.missing = {{"tex_b", 1}, {"zz_gone", 0}, {"tex_c", 0}, {"tex_b", 1}, {"tex_a", 0}, {"tex_b", 0}};
  ASSERT_TRUE(vlv::writeFileAtomic(vlv::storePath("tex_c", 0), vlv::buildStoreFile(payload)));
  // Built by hand and not with make(), which would install the plain catalog at once, where the
  // digest of tex_c does not fit the stored payload.
  auto app = std::make_unique<App>(std::move(request), testing_support::NullRenderer::services(renderer));
  while (!app->catalogLoaded) {
    app->drainUiTasks();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto list = catalog();
  // Index 2 is tex_c. Its catalog digest now matches the file written to the store above.
  list[2].qualities[0].sha256 = vlv::sha256Hex(payload);
  app->installCatalog(list);
  EXPECT_EQ(describe(app->downloadQueue), "tex_b/1 tex_a/0 tex_b/0 ");
  EXPECT_EQ(app->autoQueuedCount, 4) << "a texture listed twice is counted twice, queued once";
  EXPECT_TRUE(app->downloadRunning);
}

TEST_F(DownloadQueue, CompletionOutcomes) {
  struct Case {
    const char* code;  // empty: success
    bool spanish;
    const char* status;
    bool error;
    const char* queue;  // what is left, with the next download running
  };
  const Case cases[] = {
      {"", false, "A downloaded.", false, "tex_b/0 tex_c/0 "},
      {"", true, "A descargada.", false, "tex_b/0 tex_c/0 "},
      {"cancelled", false, "", false, "tex_b/0 tex_c/0 "},
      {"bad_data", false, "A: The data received is damaged. Try again.", true, "tex_b/0 tex_c/0 "},
      {"not_found", true, "A: Ya no existe en el servidor.", true, "tex_b/0 tex_c/0 "},
      {"rate_limited", false, "A: Too many attempts. Try again later.", true, "tex_b/0 tex_c/0 "},
      {"http_503", false, "A: Server error: http_503", true, "tex_b/0 tex_c/0 "},
      {"network", false, "A: Can't reach the Velvra server. Check your internet connection.", true, ""},
      {"disk", false, "A: Can't write to disk. Is it full?", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("code '") + c.code + "'");
    auto app = make();
    app->spanish = c.spanish;
    app->status = {StatusMessage::Kind::failed, "earlier", "disk"};
    app->downloadedOnly = true;
    app->refreshVisible();
    for (const char* id : {"tex_a", "zz_gone", "tex_b", "tex_c"}) app->enqueueDownload(id, 0, false);
    app->shared->downloadCancel = true;

    const bool ok = *c.code == '\0';
    app->completeDownload(*app->findTexture("tex_a"), 0, {ok, c.code});
    EXPECT_EQ(app->statusText(), c.status);
    EXPECT_EQ(app->statusIsError(), c.error);
    EXPECT_EQ(describe(app->downloadQueue), c.queue) << "the unknown id is passed over";
    EXPECT_EQ(app->downloadRunning, !app->downloadQueue.empty());
    EXPECT_EQ(app->isDownloaded("tex_a", 0), ok);
    EXPECT_FALSE(app->isDownloaded("tex_a", 1));
    // Shown at once under the "downloaded only" filter.
    EXPECT_EQ(app->visibleIndices.size(), ok ? 1u : 0u);
    if (app->downloadRunning) {
      EXPECT_EQ(app->shared->downloadTotal, app->findTexture("tex_b")->qualities[0].size);
      EXPECT_FALSE(app->shared->downloadCancel);
    }
    EXPECT_FALSE(app->done);
  }
}

TEST_F(DownloadQueue, NoServiceFailsTheFirstAndDropsTheRest) {
  auto app = make();
  for (const char* id : {"tex_a", "tex_b", "tex_c"}) app->enqueueDownload(id, 1, false);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (app->downloadRunning && std::chrono::steady_clock::now() < end) {
    app->drainUiTasks();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(app->downloadRunning);
  EXPECT_TRUE(app->downloadQueue.empty());
  EXPECT_EQ(app->statusText(), "A: Can't reach the Velvra server. Check your internet connection.");
  EXPECT_TRUE(app->statusIsError());
  EXPECT_TRUE(testing_support::entryNames(vlv::cacheFolder()).empty());
}

// Adds a session folder, in which Apply leaves its answer as result.json. session() asks for tex_b
// at quality 1 and selects it; with false it leaves the session folder unset, as when there is
// nobody to answer.
struct Apply : DownloadQueue {
  testing_support::TempFolder folder;
  std::filesystem::path result() const { return folder / "result.json"; }

  std::unique_ptr<App> session(bool withFolder = true) {
    SessionRequest request;
    if (withFolder) request.sessionFolder = folder.path();
    request.currentId = "tex_b";
    request.quality = 1;
    auto app = make(std::move(request));
    app->selectedId = "tex_b";
    return app;
  }
};

TEST_F(Apply, StoredTextureWritesTheResultAtOnce) {
  auto app = session();
  // The entry in the set is enough for requestApply to take the texture as stored: no file is put
  // into the cache folder here.
  app->downloaded.emplace("tex_b", 1);
  app->previewMode = 7;
  app->previewFit = 2;
  // Written to the result as a whole number, 37.5 becoming 38.0. The opacity key appears only when
  // opacityTouched is set; the tests that leave it alone expect a result without it.
  app->previewOpacity = 37.5f;
  app->opacityTouched = true;
  testing_support::writeBytes(result(), std::string(300, 'x'));  // an earlier, longer result

  const testing_support::SyncWatch watch(result());
  app->requestApply();
  EXPECT_TRUE(app->done);
  // Written beside it and synced while the earlier one stood whole: the effect never reads half a
  // result, even after a power cut.
  const auto atSync = watch.atEachSync();
  ASSERT_FALSE(atSync.empty()) << "no sync";
  // Only the first sync is compared, so further syncs, after the new result is in place, are
  // allowed.
  EXPECT_EQ(atSync.front(), std::string(300, 'x'));
  EXPECT_EQ(testing_support::readBytes(result()), R"({"blend":7,"fit":2,"id":"tex_b","opacity":38.0,"quality":1})");
  EXPECT_TRUE(app->downloadQueue.empty());
  EXPECT_EQ(testing_support::entryNames(folder.path()), std::vector<std::string>{"result.json"});
}

TEST_F(Apply, QualityPickedOnTheCardIsTheOneApplied) {
  auto app = session();
  // The choice made on the card goes before the quality of the request, so quality 0 has to be
  // fetched although quality 1 is there.
  app->qualityChoice["tex_b"] = 0;
  app->downloaded.emplace("tex_b", 1);  // the request's quality is stored, the chosen one is not
  app->requestApply();
  EXPECT_FALSE(app->done);
  EXPECT_EQ(describe(app->downloadQueue), "tex_b/0! ");
}

TEST_F(Apply, NothingHappensWithoutSessionOrTexture) {
  for (const bool withFolder : {false, true}) {
    auto app = session(withFolder);
    if (withFolder) app->selectedId = "zz_gone";
    app->downloaded.emplace("tex_b", 1);
    app->requestApply();
    EXPECT_FALSE(app->done);
    EXPECT_TRUE(app->downloadQueue.empty());
    EXPECT_EQ(app->statusText(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(result()));
}

TEST_F(Apply, OfflineAndNotStoredIsRefused) {
  for (const bool spanish : {false, true}) {
    auto app = session();
    app->catalogOffline = true;
    app->spanish = spanish;
    app->requestApply();
    EXPECT_EQ(app->statusText(), spanish ? "Estás sin conexión y esta textura no está descargada."
                                       : "You're offline and this texture isn't downloaded.");
    EXPECT_TRUE(app->statusIsError());
    EXPECT_TRUE(app->downloadQueue.empty());
    EXPECT_FALSE(app->downloadRunning);
    EXPECT_FALSE(app->done);
  }
}

TEST_F(Apply, FinishedDownloadWritesTheValuesCurrentThen) {
  auto app = session();
  // Occupies the front, so the apply request for tex_b has to wait behind it.
  app->enqueueDownload("tex_a", 0, false);
  app->requestApply();
  EXPECT_EQ(describe(app->downloadQueue), "tex_a/0 tex_b/1! ");
  // tex_a was queued without the apply flag, so its end starts tex_b but writes no result.
  app->completeDownload(*app->findTexture("tex_a"), 0, {true, {}});
  EXPECT_FALSE(app->done);
  // Changed between the click on Apply and the end of the download. The result must carry 11 and
  // 12.0, not the values at the click.
  app->previewMode = 11;
  app->previewOpacity = 12.0f;
  app->opacityTouched = true;
  app->completeDownload(*app->findTexture("tex_b"), 1, {true, {}});
  EXPECT_TRUE(app->done);
  EXPECT_EQ(testing_support::readBytes(result()), R"({"blend":11,"fit":0,"id":"tex_b","opacity":12.0,"quality":1})");
}

// The last frame still draws the grid and the footer: nothing may look running without a
// request in front, and a second Apply in that frame must neither write nor queue.
TEST_F(Apply, DownloadAndApplyLeavesNothingRunning) {
  auto app = session();
  // Stored beforehand, so that the second Apply below would write a result at once if done did not
  // stop it.
  app->downloaded.emplace("tex_c", 1);
  app->enqueueDownload("tex_a", 0, false);
  app->requestApply();
  app->completeDownload(*app->findTexture("tex_a"), 0, {true, {}});
  ASSERT_EQ(describe(app->downloadQueue), "tex_b/1! ");
  app->completeDownload(*app->findTexture("tex_b"), 1, {true, {}});
  ASSERT_TRUE(app->done);
  const std::string written = testing_support::readBytes(result());
  // Blend 2 and fit 0 are the values an App starts with.
  EXPECT_EQ(written, R"({"blend":2,"fit":0,"id":"tex_b","quality":1})");
  EXPECT_TRUE(app->downloadQueue.empty()) << describe(app->downloadQueue);
  ASSERT_FALSE(app->downloadRunning) << "running with no request in front";

  app->previewMode = 5;  // a second result would differ
  // The two selections cover both ways Apply could go on: tex_c would be written directly, tex_d
  // would be queued and started.
  for (const char* selected : {"tex_c", "tex_d"}) {  // stored, then not
    SCOPED_TRACE(selected);
    app->selectedId = selected;
    app->requestApply();
    EXPECT_EQ(testing_support::readBytes(result()), written);
    EXPECT_TRUE(app->downloadQueue.empty()) << describe(app->downloadQueue);
    EXPECT_FALSE(app->downloadRunning);
  }
}

TEST_F(Apply, DownloadFinishingAfterTheResultWritesNoSecondOne) {
  auto app = session();
  app->downloaded.emplace("tex_b", 1);
  // Carries the apply flag, so its completion would write a result for tex_a over the one for
  // tex_b if the session were still open.
  app->enqueueDownload("tex_a", 0, true);
  app->enqueueDownload("tex_c", 0, false);
  app->requestApply();  // tex_b is stored: the result at once, tex_a still running
  ASSERT_TRUE(app->done);
  const std::string written = testing_support::readBytes(result());
  EXPECT_EQ(written, R"({"blend":2,"fit":0,"id":"tex_b","quality":1})");
  // Writing the result directly leaves the queue alone: the download in front goes on, flag and
  // all.
  EXPECT_EQ(describe(app->downloadQueue), "tex_a/0! tex_c/0 ");
  EXPECT_TRUE(app->downloadRunning);

  // With done already set, the completion writes nothing and also drops tex_c instead of starting
  // it.
  app->completeDownload(*app->findTexture("tex_a"), 0, {true, {}});
  EXPECT_EQ(testing_support::readBytes(result()), written);
  EXPECT_TRUE(app->downloadQueue.empty()) << describe(app->downloadQueue);
  EXPECT_FALSE(app->downloadRunning);
}

TEST_F(Apply, UnwritableResultShowsTheDiskMessageAndStaysOpen) {
  enum class Block { resultIsFolder, folderGone };
  struct Case {
    const char* what;
    Block block;
    std::vector<std::string> left;  // the session folder's entries afterwards: no temporary file
  };
  const Case cases[] = {
      // The temporary file is written, the move over the folder fails.
      {"result.json is a folder", Block::resultIsFolder, {"result.json"}},
      {"session folder gone", Block::folderGone, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder.path());
    std::filesystem::create_directories(folder.path());
    auto app = session();
    app->downloaded.emplace("tex_b", 1);
    switch (c.block) {
      case Block::resultIsFolder:
        std::filesystem::create_directories(result() / "inside");
        break;
      case Block::folderGone:
        std::filesystem::remove_all(folder.path());
        break;
    }
    app->requestApply();
    EXPECT_FALSE(app->done) << "the window stays open";
    EXPECT_TRUE(app->statusIsError());
    EXPECT_EQ(app->statusText(), "Can't write to disk. Is it full?");
    if (c.block == Block::folderGone) {
      EXPECT_FALSE(std::filesystem::exists(folder.path()));
    } else {
      EXPECT_EQ(testing_support::entryNames(folder.path()), c.left);
    }
  }
}

// Run as a CTest entry of its own (tests/CMakeLists.txt), reported skipped where no folder can be
// made to refuse files.
TEST_F(Apply, ReadOnlySessionFolderShowsTheDiskMessageAndStaysOpen) {
  auto app = session();
  app->downloaded.emplace("tex_b", 1);
  {
    testing_support::ReadOnlyFolder readOnly(folder.path());
    if (!readOnly.effective()) GTEST_SKIP() << "a read-only folder still takes new files here";
    app->requestApply();
  }
  EXPECT_FALSE(app->done) << "the window stays open";
  EXPECT_TRUE(app->statusIsError());
  EXPECT_EQ(app->statusText(), "Can't write to disk. Is it full?");
  EXPECT_EQ(testing_support::entryNames(folder.path()), std::vector<std::string>{}) << "no temporary file";
}

TEST_F(Apply, UnwritableResultAfterItsDownloadLetsTheNextOneStart) {
  auto app = session();
  std::filesystem::create_directories(result() / "inside");
  app->spanish = true;
  app->requestApply();
  app->enqueueDownload("tex_c", 0, false);
  app->completeDownload(*app->findTexture("tex_b"), 1, {true, {}});
  EXPECT_FALSE(app->done);
  EXPECT_EQ(app->statusText(), "No se puede escribir en el disco. ¿Está lleno?");
  EXPECT_TRUE(app->isDownloaded("tex_b", 1));
  EXPECT_EQ(describe(app->downloadQueue), "tex_c/0 ");
  EXPECT_TRUE(app->downloadRunning);
}

}  // namespace
