#include "explorer/preview/thumbnails.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "explorer/app/app.h"
#include "tests/support/app_frames.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/headless_gui.h"
#include "tests/support/null_renderer.h"

using testing_support::NullRenderer;

namespace {

vlv::Texture picture(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> rgb) {
  vlv::Texture t;
  t.width = width;
  t.height = height;
  t.pixels = std::move(rgb);
  return t;
}

}  // namespace

TEST(Thumbnails, PictureAtOnceRgbaImageInTheUploadStep) {
  testing_support::DataFolderSandbox sandbox;
  auto renderer = std::make_shared<NullRenderer>();
  App app(SessionRequest{}, NullRenderer::services(renderer));

  vlv::Texture first = picture(2, 1, {10, 20, 30, 40, 50, 60});
  installThumbnail(app, "oak_01", first);
  EXPECT_TRUE(first.pixels.empty()) << "the pixels were taken over";
  ASSERT_EQ(app.thumbnails.count("oak_01"), 1u);
  const ThumbnailImage& entry = app.thumbnails.at("oak_01");
  EXPECT_EQ(entry.width, 2);
  EXPECT_EQ(entry.height, 1);
  EXPECT_EQ(entry.pixels, (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60})) << "the compositor has it now";
  EXPECT_EQ(entry.image, 0u) << "the GPU image comes in the frame's upload step";
  EXPECT_TRUE(renderer->images.empty());

  app.uploadPendingThumbnails();
  EXPECT_TRUE(app.pendingUploads.empty());
  ASSERT_NE(entry.image, 0u);
  const NullRenderer::Image* image = renderer->find(entry.image);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 1);
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));
  EXPECT_EQ(entry.pixels, (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60})) << "the table keeps the RGB form";

  // The same id again (two catalog entries share it): the later picture wins, on a new image;
  // until that is made the card keeps showing the earlier one.
  const GpuImage firstImage = entry.image;
  vlv::Texture second = picture(1, 2, {1, 2, 3, 4, 5, 6});
  installThumbnail(app, "oak_01", second);
  ASSERT_EQ(app.thumbnails.size(), 1u);
  const ThumbnailImage& replaced = app.thumbnails.at("oak_01");
  EXPECT_EQ(replaced.width, 1);
  EXPECT_EQ(replaced.height, 2);
  EXPECT_EQ(replaced.pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(replaced.image, firstImage);
  app.uploadPendingThumbnails();
  EXPECT_NE(replaced.image, 0u);
  EXPECT_NE(replaced.image, firstImage);
  ASSERT_NE(renderer->find(replaced.image), nullptr);
  EXPECT_EQ(renderer->find(replaced.image)->pixels, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));

  vlv::Texture other = picture(1, 1, {7, 8, 9});
  installThumbnail(app, "pine", other);
  app.uploadPendingThumbnails();
  EXPECT_EQ(app.thumbnails.size(), 2u);
  EXPECT_EQ(app.thumbnails.at("oak_01").image, replaced.image) << "other ids leave the entry alone";
}

TEST(Thumbnails, UploadsGoInTheirOrderOverFrames) {
  testing_support::DataFolderSandbox sandbox;
  auto renderer = std::make_shared<NullRenderer>();
  App app(SessionRequest{}, NullRenderer::services(renderer));
  // A burst no frame's upload budget takes whole, on this machine or a far faster one.
  constexpr int count = 200;
  constexpr std::int32_t width = 320;
  constexpr std::int32_t height = 180;
  for (int i = 0; i < count; ++i) {
    vlv::Texture texture =
        picture(width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3, static_cast<std::uint8_t>(i)));
    installThumbnail(app, "tex_" + std::to_string(1000 + i), texture);
  }
  EXPECT_EQ(app.thumbnails.size(), static_cast<std::size_t>(count)) << "every picture at once";

  app.uploadPendingThumbnails();
  const std::size_t firstFrame = renderer->images.size();
  EXPECT_GE(firstFrame, 1u) << "at least one upload per frame";
  EXPECT_LT(firstFrame, static_cast<std::size_t>(count)) << "the rest waits for later frames";
  int frames = 1;
  while (!app.pendingUploads.empty() && frames < 10 * count) {
    const std::size_t before = renderer->images.size();
    app.uploadPendingThumbnails();
    ++frames;
    EXPECT_GT(renderer->images.size(), before) << "every frame makes progress";
  }
  ASSERT_EQ(renderer->images.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const NullRenderer::Image& image = renderer->images[static_cast<std::size_t>(i)];
    EXPECT_EQ(image.pixels[0], static_cast<std::uint8_t>(i)) << "uploads keep the hand-back order";
    EXPECT_EQ(app.thumbnails.at("tex_" + std::to_string(1000 + i)).image, image.handle);
  }
}

TEST(Thumbnails, HandBacksBeyondTheLimitKeepOnlyTheSizeOfPicturesNobodyWants) {
  testing_support::DataFolderSandbox sandbox;
  auto renderer = std::make_shared<NullRenderer>();
  App app(SessionRequest{}, NullRenderer::services(renderer));
  app.thumbnailLimit = 3;
  app.selectedId = "selected";
  app.hoveredId = "hovered";
  const char* ids[] = {"a", "b", "c", "far", "selected", "hovered"};
  for (const char* id : ids) {
    postUiTask(*app.shared, thumbnailHandBack(app, id, std::make_shared<vlv::Texture>(picture(2, 1, {1, 2, 3, 4, 5, 6})), true));
  }
  postUiTask(*app.shared, thumbnailHandBack(app, "failed", std::make_shared<vlv::Texture>(), false));
  app.drainUiTasks();
  app.uploadPendingThumbnails();

  for (const char* id : {"a", "b", "c", "selected", "hovered"}) {
    EXPECT_TRUE(app.thumbnails.at(id).hasPixels()) << id;
    EXPECT_NE(app.thumbnails.at(id).image, 0u) << id;
  }
  const ThumbnailImage& far = app.thumbnails.at("far");
  EXPECT_FALSE(far.hasPixels()) << "the table is full and no card wants it";
  EXPECT_EQ(far.image, 0u);
  EXPECT_EQ(far.width, 2) << "its size is known, its picture is in the disk cache";
  EXPECT_EQ(app.thumbnails.count("failed"), 0u) << "a failed thumbnail installs nothing";
  EXPECT_EQ(app.unavailableThumbnails.count("failed"), 1u) << "and is not asked for again";
  EXPECT_EQ(renderer->images.size(), 5u) << "no GPU image for what is not kept";
}

TEST(Thumbnails, ReleaseGoesByLastUseAndSparesHoveredSelectedAndTheLoadWindow) {
  testing_support::DataFolderSandbox sandbox;
  auto renderer = std::make_shared<NullRenderer>();
  App app(SessionRequest{}, NullRenderer::services(renderer));
  struct Case {
    const char* id;
    std::uint64_t lastWanted;  // the frames run from 1 to 10 below; 10 is the one just drawn
    bool kept;
  };
  const Case cases[] = {
      {"oldest", 1, false},   {"older", 2, false},     {"recent", 8, true},   {"window", 10, true},
      {"hovered", 0, true},   {"selected", 0, true},   {"newer", 9, true},
  };
  for (const Case& c : cases) {
    vlv::Texture texture = picture(1, 1, {9, 9, 9});
    installThumbnail(app, c.id, texture);
  }
  app.uploadPendingThumbnails();
  std::map<std::string, GpuImage> images;
  for (const Case& c : cases) {
    app.thumbnails.at(c.id).lastWanted = c.lastWanted;
    images[c.id] = app.thumbnails.at(c.id).image;
  }
  app.hoveredId = "hovered";
  app.selectedId = "selected";
  app.frameCount = 11;
  app.thumbnailLimit = 5;
  app.releaseFarThumbnails();

  EXPECT_EQ(app.residentThumbnails.size(), 5u);
  EXPECT_EQ(renderer->live(), 5u);
  for (const Case& c : cases) {
    const ThumbnailImage& entry = app.thumbnails.at(c.id);
    EXPECT_EQ(entry.hasPixels(), c.kept) << c.id;
    EXPECT_EQ(entry.image != 0, c.kept) << c.id;
    EXPECT_EQ(renderer->find(images[c.id])->released, !c.kept) << c.id;
    EXPECT_EQ(entry.width, 1) << c.id << ": the size stays";
  }

  // Under the limit nothing goes, however old.
  app.thumbnailLimit = 64;
  app.frameCount = 1000;
  app.releaseFarThumbnails();
  EXPECT_EQ(renderer->live(), 5u);
}
TEST(Thumbnails, FailedUploadStillKeepsThePicture) {
  testing_support::DataFolderSandbox sandbox;
  auto renderer = std::make_shared<NullRenderer>();
  App app(SessionRequest{}, NullRenderer::services(renderer));
  vlv::Texture ok = picture(1, 1, {1, 2, 3});
  installThumbnail(app, "oak_01", ok);
  app.uploadPendingThumbnails();
  ASSERT_NE(app.thumbnails.at("oak_01").image, 0u);

  renderer->failCreates = true;
  vlv::Texture again = picture(1, 1, {4, 5, 6});
  installThumbnail(app, "oak_01", again);
  app.uploadPendingThumbnails();
  const ThumbnailImage& entry = app.thumbnails.at("oak_01");
  EXPECT_EQ(entry.image, 0u) << "the earlier image is replaced, not kept";
  EXPECT_EQ(entry.pixels, (std::vector<std::uint8_t>{4, 5, 6})) << "the compositor samples these";
}
