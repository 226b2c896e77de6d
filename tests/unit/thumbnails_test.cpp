/*
 * Follows a thumbnail from a worker's hand-back to the GPU and out again. installThumbnail puts
 * the RGB pixels into app.thumbnails and queues an upload, uploadPendingThumbnails makes the
 * images a few per frame, and releaseFarThumbnails drops pixels and image together once more than
 * thumbnailLimit pictures are held, leaving the size behind. The first tests call these steps by
 * hand on an App with a NullRenderer, which records the images it is asked for. The later ones, on
 * CachedGrid, draw real frames of the grid, so that scrolling decides what is loaded from the disk
 * cache and what is released.
 */
#include "explorer/preview/thumbnails.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "explorer/app/app.h"
#include "explorer/service/thumbnail_loader.h"
#include "plugin/file_services.h"
#include "tests/support/app_frames.h"
#include "tests/support/catalog_app.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/grid_driver.h"
#include "tests/support/headless_gui.h"
#include "tests/support/null_renderer.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

using testing_support::NullRenderer;

namespace {

// The caller must pass width * height * 3 bytes, as nothing here checks it: a 2 by 1 picture takes
// 6.
vlv::Texture picture(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> rgb) {
  vlv::Texture t;
  t.width = width;
  t.height = height;
  t.pixels = std::move(rgb);
  return t;
}

}  // namespace

TEST(Thumbnails, PictureAtOnceRgbaImageInTheUploadStep) {
  // Declared before the App, so it is in place when the App starts and is still there when the App
  // is destroyed.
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
  // The upload adds an alpha of 255 after each RGB triple, so two pixels grow from 6 bytes to 8.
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
    // Each picture is 320 * 180 * 3 = 172,800 bytes, all equal to its index. The indexes run to
    // 199 and so fit in a byte, which lets a single pixel tell the pictures apart later.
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
  // The cap of 2,000 frames ends the loop with a failure, not a hang, if the uploads stop making
  // progress.
  while (!app.pendingUploads.empty() && frames < 10 * count) {
    const std::size_t before = renderer->images.size();
    app.uploadPendingThumbnails();
    ++frames;
    EXPECT_GT(renderer->images.size(), before) << "every frame makes progress";
  }
  // Fatal, since the loop below indexes the images up to count.
  ASSERT_EQ(renderer->images.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const NullRenderer::Image& image = renderer->images[static_cast<std::size_t>(i)];
    // Image i must carry byte i, which shows that the queue is first in, first out even when it is
    // spread over many frames.
    EXPECT_EQ(image.pixels[0], static_cast<std::uint8_t>(i)) << "uploads keep the hand-back order";
    EXPECT_EQ(app.thumbnails.at("tex_" + std::to_string(1000 + i)).image, image.handle);
  }
}

TEST(Thumbnails, HandBacksBeyondTheLimitKeepOnlyTheSizeOfPicturesNobodyWants) {
  testing_support::DataFolderSandbox sandbox;
  auto renderer = std::make_shared<NullRenderer>();
  App app(SessionRequest{}, NullRenderer::services(renderer));
  // With room for 3, "asked", "a" and "b" fill the table and "distant" comes fourth, so its pixels
  // are dropped. "selected" and "hovered" come later still but are kept, which makes 5 pictures in
  // all.
  app.thumbnailLimit = 3;
  app.selectedId = "selected";
  app.hoveredId = "hovered";
  app.frameCount = 1;  // the frame these hand-backs run in
  app.thumbnailsInFlight.insert("asked");  // the grid's load window asked for it
  const char* ids[] = {"asked", "a", "b", "distant", "selected", "hovered"};
  for (const char* id : ids) {
    // Posted as a worker would do it: nothing reaches the table until drainUiTasks runs the tasks,
    // in the order of posting. The last argument tells whether there is a picture at all.
    postUiTask(*app.shared, thumbnailHandBack(app, id, std::make_shared<vlv::Texture>(picture(2, 1, {1, 2, 3, 4, 5, 6})), true));
  }
  postUiTask(*app.shared, thumbnailHandBack(app, "failed", std::make_shared<vlv::Texture>(), false));
  app.drainUiTasks();
  app.uploadPendingThumbnails();

  for (const char* id : {"asked", "a", "b", "selected", "hovered"}) {
    EXPECT_TRUE(app.thumbnails.at(id).hasPixels()) << id;
    EXPECT_NE(app.thumbnails.at(id).image, 0u) << id;
  }
  // A hand-back takes its id out of the set of requests, which would otherwise keep it marked as
  // being loaded.
  EXPECT_TRUE(app.thumbnailsInFlight.empty());
  const ThumbnailImage& distant = app.thumbnails.at("distant");
  EXPECT_FALSE(distant.hasPixels()) << "the table is full and no card wants it";
  EXPECT_EQ(distant.image, 0u);
  EXPECT_EQ(distant.width, 2) << "its size is known, its picture is in the disk cache";
  EXPECT_EQ(app.thumbnails.count("failed"), 0u) << "a failed thumbnail installs nothing";
  EXPECT_EQ(app.unavailableThumbnails.count("failed"), 1u) << "and is not asked for again";
  EXPECT_EQ(renderer->images.size(), 5u) << "no GPU image for what is not kept";

  // The next frame's release, before the grid has drawn again: what the window asked for stays.
  ++app.frameCount;
  // Five pictures against a limit of 3: two have to go. The selected, the hovered and the
  // requested one are spared, which leaves "a" and "b".
  app.releaseFarThumbnails();
  EXPECT_TRUE(app.thumbnails.at("asked").hasPixels());
  EXPECT_TRUE(app.thumbnails.at("selected").hasPixels());
  EXPECT_TRUE(app.thumbnails.at("hovered").hasPixels());
  EXPECT_FALSE(app.thumbnails.at("a").hasPixels()) << "over the limit, the others go";
  EXPECT_FALSE(app.thumbnails.at("b").hasPixels());
  EXPECT_EQ(app.residentThumbnails.size(), 3u);
}

// Sets the frame of last use by hand, so that the choice of what to release can be checked without
// drawing a grid.
TEST(Thumbnails, ReleaseGoesByLastUseAndSparesHoveredSelectedAndTheLoadWindow) {
  testing_support::DataFolderSandbox sandbox;
  auto renderer = std::make_shared<NullRenderer>();
  App app(SessionRequest{}, NullRenderer::services(renderer));
  struct Case {
    const char* id;
    std::uint64_t lastWanted;  // the frames run from 1 to 10 below; 10 is the one just drawn
    bool kept;
  };
  // Seven pictures against a limit of 5, so two go. "hovered" and "selected" have the lowest
  // number, 0, but are exempt; the next lowest are 1 and 2, "oldest" and "older". "recent" was not
  // in the last frame, yet it stays because the limit is met by then.
  const Case cases[] = {
      {"oldest", 1, false},   {"older", 2, false},     {"recent", 8, true},   {"window", 10, true},
      {"hovered", 0, true},   {"selected", 0, true},   {"newer", 9, true},
  };
  for (const Case& c : cases) {
    vlv::Texture texture = picture(1, 1, {9, 9, 9});
    installThumbnail(app, c.id, texture);
  }
  app.uploadPendingThumbnails();
  // The handles are noted now, as a released entry no longer has its own.
  std::map<std::string, GpuImage> images;
  for (const Case& c : cases) {
    app.thumbnails.at(c.id).lastWanted = c.lastWanted;
    images[c.id] = app.thumbnails.at(c.id).image;
  }
  app.hoveredId = "hovered";
  app.selectedId = "selected";
  // One past the frame just drawn, as it is when a new frame starts with its release step.
  app.frameCount = 11;
  app.thumbnailLimit = 5;
  app.releaseFarThumbnails();

  EXPECT_EQ(app.residentThumbnails.size(), 5u);
  EXPECT_EQ(renderer->live(), 5u);
  for (const Case& c : cases) {
    const ThumbnailImage& entry = app.thumbnails.at(c.id);
    EXPECT_EQ(entry.hasPixels(), c.kept) << c.id;
    EXPECT_EQ(entry.image != 0, c.kept) << c.id;
    // The renderer still finds an image after its release and marks it, so the handles noted
    // earlier can be looked up.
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

  // Switched on only after the first upload, so that the entry has an image it can lose.
  renderer->failCreates = true;
  vlv::Texture again = picture(1, 1, {4, 5, 6});
  installThumbnail(app, "oak_01", again);
  // The failed creation must leave the handle at 0: the old image would show a picture that no
  // longer matches the pixels in the table.
  app.uploadPendingThumbnails();
  const ThumbnailImage& entry = app.thumbnails.at("oak_01");
  EXPECT_EQ(entry.image, 0u) << "the earlier image is replaced, not kept";
  EXPECT_EQ(entry.pixels, (std::vector<std::uint8_t>{4, 5, 6})) << "the compositor samples these";
}

// ---- the grid's load window, with pictures in the real disk cache

namespace {

// Write callback for stb, which may hand over the file in several pieces; they are appended in
// order. The context must be the std::string that receives the JPEG.
void appendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// A JPEG of one shade, small unless told, written where the thumbnail workers look for the
// entry's picture.
bool cacheThumbnail(const TextureInfo& info, std::uint8_t shade, int w = 32, int h = 18) {
  // Three bytes per pixel, all of one shade: the default 32 by 18 takes 1,728 bytes.
  const std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, shade);
  std::string jpeg;
  if (!stbi_write_jpg_to_func(appendBytes, &jpeg, w, h, 3, rgb.data(), 90)) return false;
  // The folder may not exist yet in a new sandbox, and the file is written into it next.
  std::filesystem::create_directories(thumbsFolder());
  return vlv::writeFileAtomic(thumbnailCachePath(info), jpeg, vlv::WriteSync::cache);
}

// Padding to five digits keeps one name from being the start of another: "Card 1" would also be
// found in "Card 12", but "Card 00001" is not in "Card 00012". cardsShown relies on this.
std::string cardName(std::size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "Card %05zu", i);
  return name;
}

// An App whose catalog's thumbnails are all in the disk cache; the service is a closed port, so a
// picture that is not cached cannot come.
struct CachedGrid : ::testing::Test {
  // Members are destroyed from the last to the first, so the driver goes before the App, GUI and
  // renderer it was given, and the sandbox goes last.
  testing_support::DataFolderSandbox sandbox;
  testing_support::HeadlessGui gui;
  std::shared_ptr<NullRenderer> renderer = std::make_shared<NullRenderer>();
  std::vector<TextureInfo> list;
  std::unique_ptr<App> app;
  std::unique_ptr<testing_support::GridDriver> driver;

  // Writes the pictures before the App exists, so that its first frames already find them in the
  // cache. A failed assertion returns from this function only, not from the test that called it.
  void start(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      list.push_back(testing_support::textureEntry("tex_" + std::to_string(i), cardName(i), "Grain"));
      // Neighbouring entries get different shades and the value stays within a byte; entry 251
      // starts again at 0.
      ASSERT_TRUE(cacheThumbnail(list.back(), static_cast<std::uint8_t>(i % 251)));
    }
    app = testing_support::appWithCatalog(SessionRequest{}, list, renderer);
    driver = std::make_unique<testing_support::GridDriver>(gui, *app, *renderer);
    driver->settle();
  }

  ImGuiWindow* grid() const { return driver->grid(); }
  void jumpTo(float fraction) { driver->jumpTo(fraction); }
  bool settle() { return driver->settle(); }
  void frame() { driver->frame(); }

  // The entries whose card the last frame drew.
  std::vector<std::size_t> cardsShown() const {
    // A card counts as shown when its name is in the text of the last frame, so a frame must have
    // been drawn before this is asked.
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (driver->text().find(list[i].name) != std::string::npos) shown.push_back(i);
    }
    return shown;
  }
  void expectPicturesOnShownCards(const char* when) {
    const std::vector<std::size_t> shown = cardsShown();
    EXPECT_FALSE(shown.empty()) << when;
    // A missing entry stops the check at that card, since there is nothing to look at, while a
    // missing image is reported and the other cards are still checked.
    for (std::size_t i : shown) {
      const auto found = app->thumbnails.find(list[i].id);
      ASSERT_NE(found, app->thumbnails.end()) << when << ": " << list[i].name;
      EXPECT_NE(found->second.image, 0u) << when << ": " << list[i].name << " is a black box";
    }
  }

  // Each turn of the wheel's first frame must show pictures on every card.
  void scrollThrough(float notches) {
    // Negative notches scroll down. The check runs during the scroll, not after it, so a picture
    // that arrives late is caught.
    driver->scrollThrough(notches, [&] { expectPicturesOnShownCards(notches < 0 ? "scrolling down" : "scrolling up"); });
  }
};

}  // namespace

// A mirror that sends full pictures as thumbnails: the table keeps them at the thumbnail size, and
// their GPU images are made at that size too.
TEST_F(CachedGrid, LargePicturesAreKeptAtTheThumbnailSize) {
  const struct {
    const char* id;
    // The longer side is brought down to 512 and the other follows in proportion: 2048 by 1152
    // divided by 4 gives 512 by 288, and 600 by 2400 gives 600 * 512 / 2400 = 128 by 512. The
    // third already fits and is not enlarged.
    int width, height, keptWidth, keptHeight;
  } cases[] = {{"wide_0", 2048, 1152, 512, 288}, {"tall_1", 600, 2400, 128, 512}, {"small_2", 480, 270, 480, 270}};
  for (const auto& c : cases) {
    list.push_back(testing_support::textureEntry(c.id, c.id, "Grain"));
    ASSERT_TRUE(cacheThumbnail(list.back(), 120, c.width, c.height));
  }
  // Built here and not through start(), which writes only small pictures of one size.
  app = testing_support::appWithCatalog(SessionRequest{}, list, renderer);
  driver = std::make_unique<testing_support::GridDriver>(gui, *app, *renderer);
  ASSERT_TRUE(driver->settle());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto found = app->thumbnails.find(c.id);
    ASSERT_NE(found, app->thumbnails.end());
    EXPECT_EQ(found->second.width, c.keptWidth);
    EXPECT_EQ(found->second.height, c.keptHeight);
    EXPECT_EQ(found->second.pixels.size(), static_cast<std::size_t>(c.keptWidth) * c.keptHeight * 3);
    EXPECT_NE(found->second.image, 0u);
  }
}

TEST_F(CachedGrid, FarCardsGiveUpTheirImagesAndGetThemBackBeforeTheyScrollIn) {
  start(240);
  // If the table could hold most of the catalog, nothing would be released and the checks below
  // would prove nothing.
  ASSERT_GT(list.size(), app->thumbnailLimit * 2) << "the catalog must not fit in the table";
  expectPicturesOnShownCards("at the top");
  const std::vector<std::size_t> top = cardsShown();
  std::map<std::size_t, GpuImage> firstImages;
  // Kept from before the scroll, to ask the renderer later what became of these images.
  for (std::size_t i : top) firstImages[i] = app->thumbnails.at(list[i].id).image;

  scrollThrough(-2.0f);
  EXPECT_GT(grid()->Scroll.y, 0.0f);
  for (std::size_t i : top) {
    const ThumbnailImage& entry = app->thumbnails.at(list[i].id);
    EXPECT_FALSE(entry.hasPixels()) << list[i].name << " is far from view";
    EXPECT_EQ(entry.image, 0u) << list[i].name;
    EXPECT_TRUE(renderer->find(firstImages[i])->released) << list[i].name;
  }

  scrollThrough(2.0f);
  EXPECT_EQ(grid()->Scroll.y, 0.0f);
  for (std::size_t i : top) {
    const ThumbnailImage& entry = app->thumbnails.at(list[i].id);
    ASSERT_NE(entry.image, 0u) << list[i].name;
    EXPECT_NE(entry.image, firstImages[i]) << list[i].name << " has a new image";
    // The renderer keeps the pixels of a released image, so the reloaded picture can be compared
    // with the first one byte by byte.
    EXPECT_EQ(renderer->find(entry.image)->pixels, renderer->find(firstImages[i])->pixels)
        << list[i].name << " shows the same picture again";
  }
}

TEST_F(CachedGrid, LiveImagesStayBoundedByWhatTheGridShowsWhateverTheCatalogsSize) {
  start(3000);
  for (float fraction : {0.1f, 0.5f, 1.0f, 0.75f, 0.25f, 0.0f, 0.9f}) {
    jumpTo(fraction);
    expectPicturesOnShownCards("after a jump");
    const std::size_t shown = cardsShown().size();
    // The limit may follow the number of cards on screen but not the catalog: 20 cards allow at
    // most 100, and 10 cards fall back to the floor of 64.
    EXPECT_LE(app->thumbnailLimit, std::max<std::size_t>(64, 5 * shown)) << "at " << fraction;
    // The 2 leaves room for the selected and the hovered picture, which are kept even when the
    // table is full.
    EXPECT_LE(app->residentThumbnails.size(), app->thumbnailLimit + 2) << "at " << fraction;
  }
  EXPECT_EQ(app->thumbnails.size(), list.size()) << "every entry keeps its size";
}

TEST_F(CachedGrid, TheSelectedTextureKeepsItsPictureFarFromView) {
  start(240);
  const std::vector<std::size_t> top = cardsShown();
  ASSERT_FALSE(top.empty());
  const TextureInfo& chosen = list[top.front()];
  // Brings the mouse over the grid before the click on the card.
  gui.moveMouse(*app, driver->gridCentre());
  // The first card's picture, under the grid's top left corner.
  gui.click(*app, ImVec2(grid()->Pos.x + 40, grid()->Pos.y + 40));
  // Fatal, because the rest of the test would otherwise watch a card that was never selected.
  ASSERT_EQ(app->selectedId, chosen.id);
  // A copy, so that the comparison after the scroll is with the pixels as they were and not with
  // the entry itself.
  const std::vector<std::uint8_t> pixels = app->thumbnails.at(chosen.id).pixels;
  const GpuImage image = app->thumbnails.at(chosen.id).image;

  scrollThrough(-3.0f);
  gui.moveMouse(*app, ImVec2(2, 2));  // away from the grid: nothing is hovered
  settle();
  const ThumbnailImage& entry = app->thumbnails.at(chosen.id);
  EXPECT_EQ(entry.pixels, pixels) << "the compositor samples these";
  EXPECT_EQ(entry.image, image);
  EXPECT_FALSE(renderer->find(image)->released);
  // Shows that the scroll went far enough to release pictures, so the chosen one stayed because it
  // is selected.
  EXPECT_FALSE(app->thumbnails.at(list[top.back()].id).hasPixels()) << "its neighbours have gone";
}

TEST_F(CachedGrid, APictureThatCannotComeBackIsAskedForOnce) {
  start(240);
  const std::vector<std::size_t> top = cardsShown();
  scrollThrough(-3.0f);
  const TextureInfo& lost = list[top.front()];
  // The picture must have left memory first; otherwise the jump back would show it without reading
  // the disk.
  ASSERT_FALSE(app->thumbnails.at(lost.id).hasPixels());
  // Gone from the disk cache, and the service (a closed port here) cannot send it.
  ASSERT_TRUE(std::filesystem::remove(thumbnailCachePath(lost)));

  // Back at the top the card is wanted again; its load finds neither the file nor a service, and
  // the id is marked as unavailable.
  jumpTo(0.0f);
  EXPECT_EQ(app->unavailableThumbnails.count(lost.id), 1u);
  EXPECT_EQ(app->thumbnails.count(lost.id), 0u) << "its card shows the black box of a failed thumbnail";
  for (std::size_t i : top) {
    // The lost card has no entry any more, and at() would throw for it.
    if (i == top.front()) continue;
    EXPECT_NE(app->thumbnails.at(list[i].id).image, 0u) << list[i].name;
  }
  // The card stays in view for 30 more frames, each of which would ask again if the mark were
  // ignored.
  for (int i = 0; i < 30; ++i) {
    frame();
    EXPECT_TRUE(app->thumbnailsInFlight.empty()) << "asked for again";
    // The App's own reference is the one left; a running worker would hold another.
    EXPECT_EQ(app->shared.use_count(), 1) << "a worker started again";
  }
}
