#include "explorer/preview/thumbnails.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "explorer/app/app.h"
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

TEST(Thumbnails, HandBacksInstallAtOnceAndUploadInTheirOrderOverFrames) {
  testing_support::DataFolderSandbox sandbox;
  testing_support::HeadlessGui gui;
  auto renderer = std::make_shared<NullRenderer>();
  App app(SessionRequest{}, NullRenderer::services(renderer));
  // A burst no frame's upload budget takes whole, on this machine or a far faster one.
  constexpr int count = 200;
  constexpr std::int32_t width = 320;
  constexpr std::int32_t height = 180;
  for (int i = 0; i < count; ++i) {
    auto texture = std::make_shared<vlv::Texture>(
        picture(width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3, static_cast<std::uint8_t>(i))));
    postUiTask(*app.shared, thumbnailHandBack(app, "tex_" + std::to_string(1000 + i), texture, true));
  }
  postUiTask(*app.shared, thumbnailHandBack(app, "failed", std::make_shared<vlv::Texture>(), false));

  gui.frame(app);
  EXPECT_EQ(app.thumbnails.size(), static_cast<std::size_t>(count)) << "every picture, in the first frame";
  EXPECT_EQ(app.thumbnails.count("failed"), 0u) << "a failed thumbnail installs nothing";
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
