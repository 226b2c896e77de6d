// The preview column through real input: the shown texture and its settings, the divider, the
// controls, the texts, and when the after picture is composited again.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <memory>
#include <set>
#include <string>

#include "explorer/preview/thumbnails.h"
#include "tests/support/catalog_app.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/headless_gui.h"
#include "tests/support/temp_folder.h"

using testing_support::childWindow;
using testing_support::textureEntry;

namespace {

struct Preview : ::testing::Test {
  testing_support::DataFolderSandbox sandbox;
  testing_support::TempFolder session;
  std::shared_ptr<testing_support::NullRenderer> renderer = std::make_shared<testing_support::NullRenderer>();
  testing_support::HeadlessGui gui;
  std::unique_ptr<App> app;
  std::vector<TextureInfo> list = {
      textureEntry("dust_01", "Dust Film", "Grain", "Screen", {}, 1),
      textureEntry("oak_02", "Roble ahumado", "Wood", "Multiply", {}, 0),
      textureEntry("slate_03", "Pizarra", "Stone", "overlay"),  // lower case: no mode
      textureEntry("plain_04", "Sin consejo", "", ""),
  };

  void start(std::string current, int frameW = 32, int frameH = 18, bool withThumbnails = true) {
    SessionRequest request;
    request.sessionFolder = session.path();
    request.layer = 1;
    request.currentId = std::move(current);
    request.params.blend = 4;
    request.params.fit = 2;
    request.frameW = frameW;
    request.frameH = frameH;
    request.frameRgb.assign(static_cast<std::size_t>(frameW) * static_cast<std::size_t>(frameH) * 3, 128);
    list[2].qualities[1] = {3840, 2160, 13000000, list[2].qualities[1].sha256};
    app = testing_support::appWithCatalog(std::move(request), list, renderer);
    for (const TextureInfo& t : list) {
      if (withThumbnails) installPicture(t.id);
    }
    gui.frames(*app, 3);
  }

  void installPicture(const std::string& id) {
    vlv::Texture picture;
    picture.width = 8;
    picture.height = 4;
    picture.pixels.assign(8 * 4 * 3, 200);
    installThumbnail(*app, id, picture);
  }

  // Made by the first composite, made again by each later one.
  int composites() const {
    const auto* image = renderer->find(app->previewImage);
    return image ? image->updates + 1 : 0;
  }

  // The images the preview column drew in the last frame.
  std::set<GpuImage> sideImages() const {
    std::set<GpuImage> used;
    for (const ImDrawCmd& cmd : childWindow("side")->DrawList->CmdBuffer) {
      if (cmd.ElemCount > 0) used.insert(static_cast<GpuImage>(cmd.GetTexID()));
    }
    return used;
  }

  // The centre of a widget of the preview column, found by moving the mouse down the column
  // until the library reports it under the mouse.
  ImVec2 widget(const char* id, float x = 250) {
    ImGuiWindow* side = childWindow("side");
    const ImGuiID wanted = side->GetID(id);
    float first = -1, last = -1;
    for (float y = side->Pos.y + 1; y < side->Pos.y + side->Size.y; y += 2) {
      gui.moveMouse(*app, ImVec2(side->Pos.x + x, y));
      if (GImGui->HoveredId == wanted) {
        if (first < 0) first = y;
        last = y;
      } else if (first >= 0) {
        break;
      }
    }
    EXPECT_GE(first, 0) << id << " not found";
    return ImVec2(side->Pos.x + x, (first + last) / 2);
  }

  // The control frames drawn greyed (the library's disabled alpha) or at full strength.
  bool controlsGreyed() const {
    const ImU32 frame = ImGui::GetColorU32(ImGuiCol_FrameBg);
    const ImU32 greyed = ImGui::GetColorU32(ImGuiCol_FrameBg, GImGui->Style.DisabledAlpha);
    int full = 0, dim = 0;
    for (const ImDrawVert& v : childWindow("side")->DrawList->VtxBuffer) {
      full += v.col == frame;
      dim += v.col == greyed;
    }
    EXPECT_TRUE((full == 0) != (dim == 0)) << full << " full, " << dim << " greyed";
    return dim > 0;
  }

  ImVec2 cardCentre(int i) const {
    const ImGuiWindow* grid = childWindow("grid");
    return ImVec2(grid->DC.CursorStartPos.x + 60 + static_cast<float>(i) * 0, grid->DC.CursorStartPos.y + 40);
  }
};

}  // namespace

TEST_F(Preview, HoverShowsAnotherTextureWithItsRecommendationAndGreysTheControls) {
  start("oak_02");
  EXPECT_EQ(app->previewKey, "oak_02|4|2|80.000000") << "the request's current texture keeps the effect's settings";
  EXPECT_FALSE(controlsGreyed());
  const int before = composites();

  gui.moveMouse(*app, cardCentre(0));  // dust_01, the first card
  ASSERT_EQ(app->hoveredId, "dust_01");
  gui.frame(*app);
  EXPECT_EQ(app->previewKey, "dust_01|2|1|80.000000") << "Screen and Fit, with the panel's opacity";
  EXPECT_EQ(composites(), before + 1);
  EXPECT_TRUE(controlsGreyed());
  EXPECT_EQ(app->previewMode, 4) << "hovering changes no setting";
  EXPECT_EQ(app->previewFit, 2);
  const std::string text = gui.frameText(*app);
  EXPECT_NE(text.find("Dust Film"), std::string::npos);
  EXPECT_NE(text.find("Recommended: Screen · Fit"), std::string::npos) << text;

  gui.moveMouse(*app, ImVec2(2, 2));
  gui.frame(*app);
  EXPECT_EQ(app->previewKey, "oak_02|4|2|80.000000");
  EXPECT_FALSE(controlsGreyed());
}

TEST_F(Preview, SelectionResetsModeAndFitAndKeepsTheOpacity) {
  start("oak_02");
  app->previewMode = 9;
  app->previewOpacity = 33;
  gui.click(*app, cardCentre(0));
  EXPECT_EQ(app->selectedId, "dust_01");
  EXPECT_EQ(app->previewMode, 2);
  EXPECT_EQ(app->previewFit, 1);
  EXPECT_EQ(app->previewOpacity, 33);
  app->previewMode = 11;
  gui.click(*app, cardCentre(0));
  EXPECT_EQ(app->previewMode, 11) << "the selected card again keeps a changed mode";

  // No mode of that name (the case differs), no fit: the request's.
  app->selectTexture(app->catalog[2]);
  EXPECT_EQ(app->previewMode, 4);
  EXPECT_EQ(app->previewFit, 2);
  app->selectTexture(app->catalog[1]);
  EXPECT_EQ(app->previewMode, 4) << "the effect's current texture keeps its settings";
}

TEST_F(Preview, TheDividerFollowsTheHeldButtonPastThePicture) {
  start("oak_02");
  const ImVec2 stage = widget("stage", 12 + 188);  // the middle of a 376-point stage
  ImGuiIO& io = ImGui::GetIO();
  gui.moveMouse(*app, stage);
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
  gui.frame(*app);
  EXPECT_NEAR(app->splitPos, 0.5f, 0.05f);
  gui.moveMouse(*app, ImVec2(stage.x - 400, stage.y + 300));  // far left, and off the stage
  EXPECT_EQ(app->splitPos, 0.0f);
  gui.moveMouse(*app, ImVec2(stage.x + 900, stage.y));
  EXPECT_EQ(app->splitPos, 1.0f);
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
  gui.frame(*app);
  gui.moveMouse(*app, ImVec2(stage.x - 100, stage.y));
  EXPECT_EQ(app->splitPos, 1.0f) << "released: it stays";
}

TEST_F(Preview, TheControlsSetModeOpacityAndFit) {
  start("oak_02");
  ASSERT_FALSE(app->opacityTouched);
  const ImVec2 slider = widget("##op");
  ImGuiIO& io = ImGui::GetIO();
  gui.moveMouse(*app, slider);
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
  gui.frame(*app);
  gui.moveMouse(*app, ImVec2(slider.x + 40, slider.y));
  EXPECT_NE(app->previewOpacity, 80.0f);
  gui.moveMouse(*app, slider);
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
  gui.frame(*app);
  EXPECT_TRUE(app->opacityTouched) << "moved and brought back, it stays touched";

  gui.click(*app, widget("##fit"));
  gui.frame(*app);
  const ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
  gui.click(*app, ImVec2(popup->DC.CursorStartPos.x + 10, popup->DC.CursorStartPos.y + 3));
  EXPECT_EQ(app->previewFit, 0) << "Fill, the first item";
}

TEST_F(Preview, TextsInBothLanguages) {
  start("slate_03");
  std::string text = gui.frameText(*app);
  for (const char* part : {"Before", "After", "Your frame, approximate preview", "Pizarra",
                           "Stone · 1080p 1920×1080 · 0.1 MB", "Recommended: overlay", "Mode", "Soft Light", "Opacity",
                           "80", "Fit", "Stretch",
                           "These are applied to the layer with the texture. The rest is adjusted in the Inspector."}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  app->qualityChoice["slate_03"] = 1;
  app->spanish = true;
  text = gui.frameText(*app);
  for (const char* part : {"Antes", "Después", "Tu fotograma, vista previa aproximada",
                           "Stone · 4K 3840×2160 · 12.4 MB", "Recomendado: overlay", "Modo", "Opacidad", "Ajuste",
                           "Estirar", "Se aplican a la capa junto con la textura. Lo demás se ajusta en el Inspector."}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }

  app->selectTexture(app->catalog[0]);  // fit 1 and Screen
  text = gui.frameText(*app);
  EXPECT_NE(text.find("Recomendado: Screen · Ajustar"), std::string::npos) << text;
  app->catalog[0].blend.clear();
  text = gui.frameText(*app);
  EXPECT_NE(text.find("Recomendado: Ajustar"), std::string::npos) << text;
  app->catalog[0].fit = -1;
  text = gui.frameText(*app);
  EXPECT_EQ(text.find("Recomendado"), std::string::npos) << "no recommendation, no line";

  app->selectedId.clear();
  text = gui.frameText(*app);
  EXPECT_NE(text.find("Elige una textura para verla sobre tu fotograma."), std::string::npos) << text;
  EXPECT_EQ(text.find("Antes"), std::string::npos) << "nothing shown: no divider";
}

TEST_F(Preview, WithoutAFrameTheThumbnailAlone) {
  start("oak_02", 0, 0);
  const std::string text = gui.frameText(*app);
  EXPECT_NE(text.find("No frame: texture only"), std::string::npos) << text;
  EXPECT_EQ(text.find("Before"), std::string::npos);
  EXPECT_EQ(app->previewKey, "") << "nothing to composite";
}

TEST_F(Preview, ACompositeOnlyWhenItsKeyChanges) {
  start("oak_02");
  const int first = composites();
  EXPECT_EQ(first, 1);
  gui.frames(*app, 3);
  EXPECT_EQ(composites(), first) << "unchanged: no composite";
  app->previewOpacity = 80.4f;
  gui.frame(*app);
  EXPECT_EQ(app->previewKey, "oak_02|4|2|80.400002");
  EXPECT_EQ(composites(), first + 1);
  app->previewOpacity = 0;
  gui.frame(*app);
  const auto* after = renderer->find(app->previewImage);
  const auto* before = renderer->find(app->frameImage);
  EXPECT_EQ(after->pixels, before->pixels) << "opacity 0: the frame itself";
}

TEST_F(Preview, TheFrameAloneUntilTheFirstCompositeThenTheCompositeBesideIt) {
  start("oak_02", 32, 18, false);
  ASSERT_NE(app->frameImage, 0u);
  EXPECT_EQ(app->previewImage, 0u) << "no thumbnail yet: no after picture";
  EXPECT_EQ(renderer->images.size(), 1u);
  EXPECT_EQ(sideImages().count(app->frameImage), 1u) << "the frame is shown";
  const std::string before = gui.frameText(*app);
  EXPECT_EQ(before.find("After"), std::string::npos) << before;

  installPicture("oak_02");
  const std::string after = gui.frameText(*app);
  ASSERT_NE(app->previewImage, 0u);
  EXPECT_EQ(composites(), 1);
  const auto* composite = renderer->find(app->previewImage);
  const auto* frame = renderer->find(app->frameImage);
  EXPECT_EQ(composite->width, 32);
  EXPECT_EQ(composite->height, 18);
  EXPECT_NE(composite->pixels, frame->pixels) << "the thumbnail is composited over the frame";
  const std::set<GpuImage> shown = sideImages();
  EXPECT_EQ(shown.count(app->frameImage), 1u);
  EXPECT_EQ(shown.count(app->previewImage), 1u);
  EXPECT_NE(after.find("After"), std::string::npos) << after;
}
