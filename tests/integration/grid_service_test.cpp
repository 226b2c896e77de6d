// The grid scrolled down a catalog of 200 textures and back up, against the real local texture
// service: far cards give their pictures up, and every picture comes back without a second
// request for it, from the disk cache or, when the cache cannot keep it, from the bytes the
// entry kept. Runs through tools/texture_service/with-service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "explorer/app/app.h"
#include "explorer/service/catalog_client.h"
#include "explorer/service/catalog_document.h"
#include "explorer/service/thumbnail_loader.h"
#include "tests/support/app_frames.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/grid_driver.h"
#include "tests/support/headless_gui.h"
#include "tests/support/null_renderer.h"
#include "tests/support/service_control.h"

namespace {

struct GridWithService : ::testing::TestWithParam<bool> {
  testing_support::DataFolderSandbox sandbox;
  testing_support::ServiceControl service;
  testing_support::HeadlessGui gui;
  std::shared_ptr<testing_support::NullRenderer> renderer = std::make_shared<testing_support::NullRenderer>();
  std::unique_ptr<App> app;

  void TearDown() override {
    // A process ending while a worker is inside the transport can hang under Wine.
    if (app) {
      EXPECT_TRUE(testing_support::waitForBackgroundWork(*app, 60));
    }
  }
};

TEST_P(GridWithService, ScrollingDownAndBackAsksForEveryPictureOnce) {
  ASSERT_TRUE(service.available()) << "run through tools/texture_service/with-service";
  const bool cacheBlocked = GetParam();
  if (cacheBlocked) {
    // A file where the cache's folder would be: no thumbnail can be cached.
    std::filesystem::create_directories(thumbsFolder().parent_path());
    std::ofstream(thumbsFolder()) << "not a folder";
  }
  service.reset();
  app = std::make_unique<App>(SessionRequest{}, testing_support::NullRenderer::services(renderer));
  testing_support::GridDriver driver(gui, *app, *renderer);
  for (int i = 0; i < 6000 && !app->catalogLoaded; ++i) {
    driver.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(app->catalogLoaded);
  ASSERT_GT(app->catalog.size(), 2 * app->thumbnailLimit) << "the catalog must not fit in the table";
  ASSERT_TRUE(driver.settle(120)) << "the first loads";
  EXPECT_EQ(app->unavailableThumbnails.size(), 0u);

  const std::string firstId = app->catalog[static_cast<std::size_t>(app->visibleIndices.front())].id;
  const GpuImage firstImage = app->thumbnails.at(firstId).image;
  ASSERT_NE(firstImage, 0u);
  driver.scrollThrough(-3.0f);
  EXPECT_FALSE(app->thumbnails.at(firstId).hasPixels()) << "far from view at the end of the grid";
  EXPECT_TRUE(renderer->find(firstImage)->released);
  driver.scrollThrough(3.0f);
  ASSERT_NE(app->thumbnails.at(firstId).image, 0u) << "back at the top";
  EXPECT_NE(app->thumbnails.at(firstId).image, firstImage);

  std::size_t reloaded = 0;
  for (const auto& [id, entry] : app->thumbnails) reloaded += entry.width > 0;
  EXPECT_EQ(reloaded, app->catalog.size());
  for (const TextureInfo& t : app->catalog) {
    EXPECT_EQ(service.countReceived("/v1/thumbs/" + t.id), 1u) << t.id;
    EXPECT_EQ(app->thumbnails.at(t.id).jpeg != nullptr, cacheBlocked) << t.id;
  }
}

INSTANTIATE_TEST_SUITE_P(Cache, GridWithService, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Blocked" : "Writable"; });

}  // namespace
