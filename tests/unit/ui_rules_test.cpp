// The interface's rules that need no input: sizes, aspect labels, the column rule, shortened
// text, the status line's priority and the footer's buttons.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "explorer/ui/footer.h"
#include "explorer/ui/grid.h"
#include "explorer/ui/panel.h"
#include "tests/support/catalog_app.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/headless_gui.h"
#include "tests/support/temp_folder.h"

using testing_support::textureEntry;

// Checks the explorer's display rules by calling its functions directly and comparing the answers
// with fixed values or, for shortened text, with a slower reference written here. Size, aspect and
// grid rules run over tables of cases. Text can be measured only with a font, so that test opens a
// GUI frame first. The footer tests share a fixture holding an app whose fields they set by hand,
// and later checks build on the state earlier ones left.
TEST(UiRules, FormatSize) {
  // 511 bytes round down to 0 KB, while 512, half of 1024, round up to 1. Megabytes begin at
  // 102400 bytes, exactly 100 KB, which is 0.098 MB and shows as 0.1.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 KB"},         {511, "0 KB"},          {512, "1 KB"},          {1536, "2 KB"},
      {102399, "100 KB"},  {102400, "0.1 MB"},     {13000000, "12.4 MB"},  {67108864, "64.0 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatSize(bytes), text) << bytes;
}

TEST(UiRules, AspectLabel) {
  // Sizes near a ratio get its label too: 1800x1000 is 1.8 against 1.778 for 16:9, about 1.3% off.
  // 1029x1000 still passes as 1:1, but 1030x1000, a full 3% off, shows its plain size.
  const struct {
    int w, h;
    const char* label;
  } cases[] = {
      {4096, 2304, "16:9"}, {1800, 1000, "16:9"}, {3840, 2160, "16:9"}, {2048, 2048, "1:1"},
      {2000, 1500, "4:3"},  {3000, 2000, "3:2"},  {1500, 2000, "3:4"},  {2000, 3000, "2:3"},
      {2160, 3840, "9:16"}, {5000, 2000, "5000x2000"},                  {1030, 1000, "1030x1000"},
      {1029, 1000, "1:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(aspectLabel(c.w, c.h), c.label) << c.w << "x" << c.h;
}

TEST(UiRules, GridColumns) {
  // One pixel separates 365 from 366 because (366 + 10) / 188 is exactly 2. At scale 1.5 the gap
  // is 15, so (1200 + 15) / 282 gives 4 columns, floor((1200 - 45) / 4) is 288 and floor((288 -
  // 18) * 9 / 16) is 151.
  const struct {
    float width, scale;
    int columns;
    float cardWidth, cardHeight;
  } cases[] = {
      {800, 1, 4, 192, 163},      // 810 / 188 columns, floor(770 / 4) wide, 62 + floor(180 * 9 / 16)
      {365, 1, 1, 365, 62 + 198},  // below two minimum widths and a gap: one column, the whole width
      {366, 1, 2, 178, 62 + 93},
      {1200, 1.5f, 4, 288, 93 + 151},
  };
  for (const auto& c : cases) {
    const GridLayout layout = gridLayout(c.width, c.scale);
    EXPECT_EQ(layout.columns, c.columns) << c.width;
    EXPECT_EQ(layout.cardWidth, c.cardWidth) << c.width;
    EXPECT_EQ(layout.cardHeight, c.cardHeight) << c.width;
  }
}

namespace {

// The shortening done the slow way: measure the whole copy with "…" after each character taken off.
std::string clippedByRemoval(float maxWidth, std::string text) {
  if (ImGui::CalcTextSize(text.c_str()).x <= maxWidth) return text;
  // Running out of text ends the loop even if the ellipsis alone is too wide, so the result can be
  // wider than maxWidth.
  while (!text.empty() && ImGui::CalcTextSize((text + "…").c_str()).x > maxWidth) {
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    // The line above took the continuation bytes; this takes the lead byte, so "é" (C3 A9) goes as
    // one character.
    if (!text.empty()) text.pop_back();
  }
  return text + "…";
}

// Steps from lead byte to lead byte, failing when a character runs past the end or lacks a
// continuation byte. A text cut inside "é" ends in C3, which calls for two bytes where one is
// left.
bool wholeUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

TEST(UiRules, ClippedText) {
  testing_support::HeadlessGui gui;
  ImGui::NewFrame();
  const float ellipsis = ImGui::CalcTextSize("…").x;
  const std::string name = "Mármol travertino pulido de Carrara con vetas doradas é";
  const float full = ImGui::CalcTextSize(name.c_str()).x;

  EXPECT_EQ(clippedText(full, name), name) << "a text that fits is drawn whole";
  EXPECT_EQ(clippedText(ellipsis - 1, name), "…") << "narrower than the ellipsis";
  EXPECT_EQ(clippedText(-5, name), "…");
  EXPECT_EQ(clippedText(0, ""), "");
  for (float width = ellipsis; width < full; width += 3) {
    const std::string shown = clippedText(width, name);
    EXPECT_EQ(shown, clippedByRemoval(width, name)) << width;
    EXPECT_TRUE(wholeUtf8(shown)) << width;
    EXPECT_LE(ImGui::CalcTextSize(shown.c_str()).x, std::max(width, ellipsis)) << width;
  }
  // Cut just after the last "é" would leave half of it: whole characters go.
  const std::string accents = "éééééééééééééééééééé";
  for (float width = ellipsis; width < ImGui::CalcTextSize(accents.c_str()).x; width += 1) {
    EXPECT_EQ(clippedText(width, accents), clippedByRemoval(width, accents)) << width;
  }

  // A service may send a megabyte of text; the shortening stays bounded by what fits.
  std::string huge(1 << 20, 'x');
  huge.replace(10, 2, "é");
  const std::string shown = clippedText(200, huge);
  // The reference measures its whole copy again for each character removed, so it gets 200 bytes,
  // not a megabyte. They must be wider than 200 pixels, or it would return them without an
  // ellipsis.
  EXPECT_EQ(shown, clippedByRemoval(200, huge.substr(0, 200))) << "the same as for its first characters";
  std::string lines = "short\nline two is much longer than the first one, and longer than the width";
  EXPECT_EQ(clippedText(120, lines), clippedByRemoval(120, lines));
  ImGui::EndFrame();
}

namespace {

struct Status : ::testing::Test {
  testing_support::DataFolderSandbox sandbox;
  testing_support::TempFolder session;
  std::shared_ptr<testing_support::NullRenderer> renderer = std::make_shared<testing_support::NullRenderer>();
  std::unique_ptr<App> app;

  void SetUp() override {
    SessionRequest request;
    request.sessionFolder = session.path();
    request.layer = 3;
    app = testing_support::appWithCatalog(
        std::move(request),
        {textureEntry("dust_01", "Polvo fino", "Grain", "Screen"), textureEntry("oak_02", "Roble", "Wood")}, renderer);
    // The two textures are not in the store, so nothing was queued: the download state is set by hand.
    ASSERT_TRUE(app->downloadQueue.empty());
  }
  // Imitates a download in progress: the status names the first request and works out its
  // percentage from done and total. The queue is replaced, while status and autoQueuedCount keep
  // their values between calls.
  void running(std::vector<DownloadRequest> queue, std::uint64_t done, std::uint64_t total) {
    app->downloadQueue.assign(queue.begin(), queue.end());
    app->downloadRunning = true;
    app->shared->downloadDone = done;
    app->shared->downloadTotal = total;
  }
};

}  // namespace

// Each state added outranks those still set: the selection's preview, then offline, then a failed
// status, then a running download. Nothing clears the failure, so the later checks also show that
// the download hides it.
TEST_F(Status, FirstMatchingCaseWins) {
  EXPECT_EQ(footerStatus(*app).text, "") << "nothing selected, nothing to say";

  app->selectedId = "dust_01";
  app->previewMode = 2;
  app->previewOpacity = 79.5f;
  EXPECT_EQ(footerStatus(*app).text, "Polvo fino · 1080p · Screen 80%");
  app->previewOpacity = 80.4f;
  app->qualityChoice["dust_01"] = 1;
  app->previewMode = 13;
  EXPECT_EQ(footerStatus(*app).text, "Polvo fino · 4K · ? 80%");

  app->catalogOffline = true;
  EXPECT_EQ(footerStatus(*app).text, "Offline: only downloaded textures can be applied.");
  app->spanish = true;
  EXPECT_EQ(footerStatus(*app).text, "Sin conexión: solo se pueden aplicar las texturas descargadas.");

  app->status = {StatusMessage::Kind::failed, "Roble", "http_503"};
  EXPECT_EQ(footerStatus(*app).text, "Roble: Error del servidor: http_503");
  EXPECT_TRUE(footerStatus(*app).error);

  running({{"oak_02", 0, false}}, 0, 0);
  EXPECT_EQ(footerStatus(*app).text, "Descargando Roble… 0%") << "no total yet";
  EXPECT_FALSE(footerStatus(*app).error);
  app->spanish = false;
  // 999 of 1000 is 99.9% and shows as 99: the percentage is cut, not rounded.
  running({{"oak_02", 0, false}, {"dust_01", 1, false}, {"dust_01", 0, false}}, 999, 1000);
  EXPECT_EQ(footerStatus(*app).text, "Downloading Roble… 99%") << "no note without missing textures";
  app->autoQueuedCount = 2;
  // The 3 is the length of the queue; raising autoQueuedCount from 0 to 2 is what brings the note
  // in.
  EXPECT_EQ(footerStatus(*app).text, "Downloading Roble… 99% (missing from this effect: 3)");
  running({{"oak_02", 0, false}}, 1500, 1000);
  EXPECT_EQ(footerStatus(*app).text, "Downloading Roble… 150%") << "one left: no note; no cap";
  running({{"gone_01", 0, false}}, 5, 10);
  EXPECT_EQ(footerStatus(*app).text, "Downloading … 50%") << "a texture no longer in the catalog";
}

TEST_F(Status, FooterButtons) {
  app->downloaded.emplace("oak_02", 0);
  // ImGui does not draw the "##apply" part of a label. A download runs in the last two cases, and
  // the left button becomes its cancel where the selected texture is the one downloading.
  const struct {
    const char* situation;
    const char* selected;
    std::vector<DownloadRequest> queue;
    const char* left;
    bool cancels;
    const char* apply;
    bool enabled;
  } cases[] = {
      {"nothing selected", "", {}, "Cancel", false, "Apply to layer 3##apply", false},
      {"selected, present", "oak_02", {}, "Cancel", false, "Apply to layer 3##apply", true},
      {"selected, to fetch", "dust_01", {}, "Cancel", false, "Download and apply##apply", true},
      {"its download runs", "dust_01", {{"dust_01", 0, true}}, "Cancel download", true,
       "Download and apply##apply", false},
      {"a background download runs", "oak_02", {{"dust_01", 0, false}, {"dust_01", 1, true}}, "Cancel", false,
       "Apply to layer 3##apply", true},
  };
  for (const auto& c : cases) {
    app->selectedId = c.selected;
    app->downloadQueue.assign(c.queue.begin(), c.queue.end());
    app->downloadRunning = !c.queue.empty();
    const FooterButtons buttons = footerButtons(*app);
    EXPECT_STREQ(buttons.leftLabel, c.left) << c.situation;
    EXPECT_EQ(buttons.leftCancelsDownload, c.cancels) << c.situation;
    EXPECT_TRUE(buttons.showApply) << c.situation;
    EXPECT_EQ(buttons.applyLabel, c.apply) << c.situation;
    EXPECT_EQ(buttons.applyEnabled, c.enabled) << c.situation;
  }

  app->spanish = true;
  app->selectedId = "dust_01";
  EXPECT_STREQ(footerButtons(*app).leftLabel, "Cancelar");
  EXPECT_EQ(footerButtons(*app).applyLabel, "Descargar y aplicar##apply");
  app->downloadQueue.clear();
  app->downloadRunning = false;
  // Layer 0 is a layer like the others and is printed, not taken to mean none.
  app->session.layer = 0;
  app->selectedId = "oak_02";
  EXPECT_EQ(footerButtons(*app).applyLabel, "Aplicar a capa 0##apply");

  // Without a session folder there is nothing to apply to, so the apply button goes and the left
  // one closes.
  app->session.sessionFolder.clear();
  EXPECT_STREQ(footerButtons(*app).leftLabel, "Cerrar");
  EXPECT_FALSE(footerButtons(*app).showApply);
  app->spanish = false;
  EXPECT_STREQ(footerButtons(*app).leftLabel, "Close");
}
