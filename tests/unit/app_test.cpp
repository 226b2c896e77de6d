/*
 * Builds App objects on a renderer that only records, and checks their state right after
 * construction, after background work and after headless frames. The last tests call the pixel
 * conversions directly, with no App. Each App test declares its data folder sandbox first, so the
 * App is destroyed before the sandbox. Image handles from the recording renderer start at 1, so a
 * handle of 0 means that no image was made.
 */
#include "explorer/app/app.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <memory>

#include "plugin/texture.h"
#include "plugin/texture_store.h"
#include "tests/support/app_frames.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/headless_gui.h"
#include "tests/support/null_renderer.h"
#include "tests/support/temp_folder.h"

using testing_support::NullRenderer;

namespace {

// A parse failure is reported with its JSON but does not stop the test: the fatal ASSERT macros
// cannot be used in a function that returns a value.
SessionRequest requestFrom(std::string_view json) {
  SessionRequest request;
  EXPECT_TRUE(parseSessionRequest(json, request)) << json;
  return request;
}

}  // namespace

TEST(App, StartsFromTheRequest) {
  testing_support::DataFolderSandbox sandbox;
  auto renderer = std::make_shared<NullRenderer>();
  App app(requestFrom("{}"), NullRenderer::services(renderer));
  EXPECT_FALSE(app.done);
  EXPECT_EQ(app.previewMode, 2);
  EXPECT_EQ(app.previewFit, 0);
  EXPECT_FLOAT_EQ(app.previewOpacity, 80.0f);
  EXPECT_FALSE(app.opacityTouched);
  EXPECT_EQ(app.selectedCategory, "*");
  EXPECT_TRUE(app.scrollToSelection);
  EXPECT_EQ(app.gridColumns, 1);
  EXPECT_FLOAT_EQ(app.splitPos, 0.5f);
  EXPECT_EQ(app.searchText[0], '\0');
  EXPECT_EQ(app.frameImage, 0u);
  EXPECT_EQ(app.previewImage, 0u);
  EXPECT_TRUE(renderer->images.empty()) << "no frame, no GPU image";

  // The request gives opacity as a fraction and the App holds a percentage, so 0.25 is expected
  // back as 25.
  App seeded(requestFrom(R"({"current":"wood_01","params":{"blend":7,"fit":2,"opacity":0.25}})"),
             NullRenderer::services(renderer));
  EXPECT_EQ(seeded.selectedId, "wood_01");
  EXPECT_EQ(seeded.previewMode, 7);
  EXPECT_EQ(seeded.previewFit, 2);
  EXPECT_FLOAT_EQ(seeded.previewOpacity, 25.0f);
}

// A store write a crash interrupted is cleared by the next start, without the user doing anything.
TEST(App, StartClearsTheStoreOfStaleTemporaryFiles) {
  testing_support::DataFolderSandbox sandbox;
  namespace fs = std::filesystem;
  fs::create_directories(vlv::cacheFolder());
  const auto now = fs::file_time_type::clock::now();
  // The stored file's name plus a suffix marks a temporary file; the young one has the same form.
  const fs::path stale = vlv::cacheFolder() / "wood_01_2160.vlx.3fa09c1e";
  const fs::path young = vlv::cacheFolder() / "wood_01_1080.vlx.77d0b2e4";  // perhaps a running download's
  const fs::path stored = vlv::cacheFolder() / "wood_01_2160.vlx";
  // All three hold the same bytes, so only name and age tell them apart.
  for (const fs::path& file : {stale, young, stored}) testing_support::writeBytes(file, "VLX1");
  fs::last_write_time(stale, now - std::chrono::hours(2));
  // As old as the stale file, so its survival shows that age alone does not condemn a file.
  fs::last_write_time(stored, now - std::chrono::hours(2));

  auto renderer = std::make_shared<NullRenderer>();
  App app(requestFrom("{}"), NullRenderer::services(renderer));
  // The folder is looked at only once the App's background work is over, so that the checks do not
  // race with it.
  ASSERT_TRUE(testing_support::waitForBackgroundWork(app, 60));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(stored));
}

// Each App is a temporary made after the file is written. Testing both values means that a fixed
// default could not pass.
TEST(App, LanguageComesFromTheLangFile) {
  testing_support::DataFolderSandbox sandbox;
  auto renderer = std::make_shared<NullRenderer>();
  ASSERT_TRUE(vlv::writeLanguageFile(true));
  EXPECT_TRUE(App(requestFrom("{}"), NullRenderer::services(renderer)).spanish);
  ASSERT_TRUE(vlv::writeLanguageFile(false));
  EXPECT_FALSE(App(requestFrom("{}"), NullRenderer::services(renderer)).spanish);
}

TEST(App, TheFrameImageIsMadeAtOnceAndTheAfterPictureLater) {
  testing_support::DataFolderSandbox sandbox;
  auto renderer = std::make_shared<NullRenderer>();
  SessionRequest request = requestFrom(R"({"frameW":1,"frameH":2})");
  request.frameW = 1;
  request.frameH = 2;
  // Three bytes a pixel, bottom row first: 1 x 2 pixels make 6 bytes.
  request.frameRgb = {255, 0, 0, 0, 0, 255};  // bottom row red, top row blue
  App app(std::move(request), NullRenderer::services(renderer));

  ASSERT_EQ(renderer->images.size(), 1u);
  EXPECT_NE(app.frameImage, 0u);
  EXPECT_EQ(app.previewImage, 0u) << "made by the first composite";
  const auto* image = renderer->find(app.frameImage);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 1);
  EXPECT_EQ(image->height, 2);
  // The upload has the top row first and an opaque alpha added to each pixel, so 6 bytes become 8:
  // blue, then red.
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 0, 0, 255}));
}

TEST(App, FailedImageCreationLeavesNoHandles) {
  testing_support::DataFolderSandbox sandbox;
  auto renderer = std::make_shared<NullRenderer>();
  // Set before the App is made, because its constructor already asks for the frame image. The
  // request below carries a 1 x 1 picture so that there is something to create.
  renderer->failCreates = true;
  SessionRequest request;
  request.frameW = request.frameH = 1;
  request.frameRgb = {128, 128, 128};
  App app(std::move(request), NullRenderer::services(renderer));
  EXPECT_EQ(app.frameImage, 0u);
  EXPECT_EQ(app.previewImage, 0u);
}

TEST(App, FrameFillsTheWholeWindowAndFollowsResizes) {
  testing_support::DataFolderSandbox sandbox;
  // Declared before the App so that the GUI context outlives it.
  testing_support::HeadlessGui gui(ImVec2(1240, 740));
  auto renderer = std::make_shared<NullRenderer>();
  App app(requestFrom("{}"), NullRenderer::services(renderer));
  gui.frames(app, 3);
  ImGuiWindow* main = ImGui::FindWindowByName("##main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->Pos.x, 0.0f);
  EXPECT_EQ(main->Pos.y, 0.0f);
  EXPECT_EQ(main->Size.x, 1240.0f);
  EXPECT_EQ(main->Size.y, 740.0f);

  // The library takes up the new size at the next new frame. The window pointer found above stays
  // valid, since windows live as long as their context.
  ImGui::GetIO().DisplaySize = ImVec2(1600, 900);
  gui.frames(app, 2);
  EXPECT_EQ(main->Size.x, 1600.0f);
  EXPECT_EQ(main->Size.y, 900.0f);
  EXPECT_FALSE(app.done);
}

// Traced for the second case: 0.2 x 255 is 51, 0.5 x 255 is 127.5 and rounds up to 128, 0.998 x
// 255 is about 254.5 but just below it, so 254. The values -0.2 and 1.7 clamp to 0 and 255.
TEST(DisplayPixels, RowOrderClampAndRounding) {
  // 1 x 2: bottom row red, top row blue; the top row comes first.
  EXPECT_EQ(vlv::toDisplayPixels({1, 0, 0, 1, 0, 0, 1, 1}, 1, 2),
            (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 0, 0, 255}));
  // Clamping and half-up rounding; the float alpha is ignored.
  EXPECT_EQ(vlv::toDisplayPixels({-0.2f, 0.2f, 0.5f, 0.0f, 0.998f, 1.7f, 0.0f, 0.3f}, 2, 1),
            (std::vector<std::uint8_t>{0, 51, 128, 255, 254, 255, 0, 255}));
  // Rows keep their pixels in order: 2 x 2, rows swapped as wholes.
  const std::vector<float> frame = {0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 1, 0, 1};
  // The bottom row is black, white and the top row red, green. Red, green, black, white is
  // expected; reversing the whole pixel list instead of the rows would put green first.
  EXPECT_EQ(vlv::toDisplayPixels(frame, 2, 2),
            (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255}));
}

// The frame as read (bytes) against the float frame it stands for: every byte value gives the
// single-precision quotient, and the display bytes made from the bytes are those of the floats.
TEST(DisplayPixels, FrameBytesGiveTheFloatFramesDisplay) {
  // Three passes over all 256 byte values, starting at 0, 85 and 170, give 768 bytes. The 6 added
  // below make 774, which is 258 pixels or 86 x 3.
  std::vector<std::uint8_t> rgb;
  for (int shift = 0; shift < 3; ++shift) {
    for (int i = 0; i < 256; ++i) rgb.push_back(static_cast<std::uint8_t>((i + shift * 85) % 256));
  }
  rgb.resize(rgb.size() + 3 * 2, 7);  // 258 x 3 pixels in all
  const std::vector<float> floats = vlv::frameFloats(rgb);
  // Three bytes become four floats with the alpha, so 774 bytes give 1032 floats.
  ASSERT_EQ(floats.size(), rgb.size() / 3 * 4);
  for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      // Compared exactly, not within a tolerance: multiplying by a rounded 1/255 can differ from
      // the division in the last bit.
      ASSERT_EQ(floats[4 * i + k], static_cast<float>(rgb[3 * i + k]) / 255.0f) << "pixel " << i;
    }
    ASSERT_EQ(floats[4 * i + 3], 1.0f);
  }
  EXPECT_EQ(vlv::rgbToDisplayPixels(rgb, 86, 3), vlv::toDisplayPixels(floats, 86, 3));
  // Bottom row red, top row blue: the top row comes first.
  EXPECT_EQ(vlv::rgbToDisplayPixels({255, 0, 0, 0, 0, 255}, 1, 2),
            (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 0, 0, 255}));
  EXPECT_TRUE(vlv::rgbToDisplayPixels(rgb, 0, 3).empty());
  // One pixel needs 3 bytes and only 2 are given; the expected result is an opaque white pixel of
  // full size, not an empty one.
  EXPECT_EQ(vlv::rgbToDisplayPixels({1, 2}, 1, 1), (std::vector<std::uint8_t>{255, 255, 255, 255}));
}
