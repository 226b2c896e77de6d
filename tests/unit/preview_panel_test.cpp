// The preview column through real input: the shown texture and its settings, the divider, the
// controls, the texts, and when the after picture is composited again.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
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

// Runs a real App without a window: start() builds it and draws frames, the input helpers feed
// mouse and keys through gui, and the readers look at what the last frame left in ImGui's draw
// lists and in the renderer's record of images. Nothing here works before start(), since app is
// null until then, and at() also needs fit to be filled in first.
struct Preview : ::testing::Test {
  testing_support::DataFolderSandbox sandbox;
  testing_support::TempFolder session;
  std::shared_ptr<testing_support::NullRenderer> renderer = std::make_shared<testing_support::NullRenderer>();
  testing_support::HeadlessGui gui;
  // Declared after gui, renderer and the folders, so it is destroyed before them.
  std::unique_ptr<App> app;
  // Tests address these by index in app->catalog, so the order matters. The last number is the
  // recommended fit. The first two name a known blend mode, the third a name that matches no mode,
  // the fourth nothing.
  std::vector<TextureInfo> list = {
      textureEntry("dust_01", "Dust Film", "Grain", "Screen", {}, 1),
      textureEntry("oak_02", "Roble ahumado", "Wood", "Multiply", {}, 0),
      textureEntry("slate_03", "Pizarra", "Stone", "overlay"),  // lower case: no mode
      textureEntry("plain_04", "Sin consejo", "", ""),
  };

  // A frame of 0 by 0 gives the case without a frame, and withThumbnails = false leaves nothing to
  // composite until installPicture() is called.
  void start(std::string current, int frameW = 32, int frameH = 18, bool withThumbnails = true) {
    SessionRequest request;
    request.sessionFolder = session.path();
    request.layer = 1;
    request.currentId = std::move(current);
    // Mode 4 and fit 2 differ from what oak_02 recommends (Multiply, fit 0), so a test can tell
    // the request's settings from the texture's own. Opacity is not set here; the tests find it at
    // 80.
    request.params.blend = 4;
    request.params.fit = 2;
    request.frameW = frameW;
    request.frameH = frameH;
    // Three bytes a pixel, uniform grey: 32 × 18 × 3 = 1728 bytes. With no frame the buffer is
    // empty.
    request.frameRgb.assign(static_cast<std::size_t>(frameW) * static_cast<std::size_t>(frameH) * 3, 128);
    // Gives slate_03 a second quality with its own size, keeping the hash it had. It has to happen
    // before the list is handed to the app. The text test reads 13000000 bytes back as 12.4 MB,
    // that is 13000000 / 1048576.
    list[2].qualities[1] = {3840, 2160, 13000000, list[2].qualities[1].sha256};
    app = testing_support::appWithCatalog(std::move(request), list, renderer);
    for (const TextureInfo& t : list) {
      if (withThumbnails) installPicture(t.id);
    }
    // Enough frames for the first composite to be made, and for later ones to show that it is not
    // repeated: tests count exactly one after this.
    gui.frames(*app, 3);
  }

  // One flat colour, lighter than the frame's 128, so that laying it over the frame changes the
  // pixels.
  void installPicture(const std::string& id) {
    vlv::Texture picture;
    picture.width = 8;
    picture.height = 4;
    picture.pixels.assign(8 * 4 * 3, 200);
    installThumbnail(*app, id, picture);
  }

  // Made by the first composite, made again by each later one.
  int composites() const {
    // The creation is not among the updates, hence the + 1: an image updated twice stands for
    // three composites. With no image yet the count is 0.
    const auto* image = renderer->find(app->previewImage);
    return image ? image->updates + 1 : 0;
  }

  // The images the preview column drew in the last frame.
  std::set<GpuImage> sideImages() const {
    std::set<GpuImage> used;
    for (const ImDrawCmd& cmd : childWindow("side")->DrawList->CmdBuffer) {
      // A draw list may hold commands without elements, whose texture was not drawn. Text is drawn
      // from a font texture, so the set holds more than pictures; ask it for a given image and
      // don't compare its size.
      if (cmd.ElemCount > 0) used.insert(static_cast<GpuImage>(cmd.GetTexID()));
    }
    return used;
  }

  // The centre of a widget of the preview column, found by moving the mouse down the column
  // until the library reports it under the mouse.
  ImVec2 widget(const char* id, float x = 250) {
    ImGuiWindow* side = childWindow("side");
    // The ID is hashed from the window's own ID stack, so this finds widgets submitted directly in
    // the column, not those under a pushed ID.
    const ImGuiID wanted = side->GetID(id);
    float first = -1, last = -1;
    // Steps of two points, so a widget thinner than that could be missed. The scan leaves the
    // mouse just below the widget, so callers must move it back before pressing.
    for (float y = side->Pos.y + 1; y < side->Pos.y + side->Size.y; y += 2) {
      gui.moveMouse(*app, ImVec2(side->Pos.x + x, y));
      if (GImGui->HoveredId == wanted) {
        if (first < 0) first = y;
        last = y;
      } else if (first >= 0) {
        // The first miss after a hit is the widget's lower end. Hits from y = 101 to y = 119 give
        // a centre of 110.
        break;
      }
    }
    EXPECT_GE(first, 0) << id << " not found";
    return ImVec2(side->Pos.x + x, (first + last) / 2);
  }

  // The control frames drawn greyed (the library's disabled alpha) or at full strength.
  bool controlsGreyed() const {
    // Both colours come from the current style, so the vertices can be matched exactly, without
    // tolerance.
    const ImU32 frame = ImGui::GetColorU32(ImGuiCol_FrameBg);
    const ImU32 greyed = ImGui::GetColorU32(ImGuiCol_FrameBg, GImGui->Style.DisabledAlpha);
    int full = 0, dim = 0;
    for (const ImDrawVert& v : childWindow("side")->DrawList->VtxBuffer) {
      full += v.col == frame;
      dim += v.col == greyed;
    }
    // Exactly one of the two colours must be present. A mix would mean that some controls are
    // greyed and others not, and finding neither would make the answer meaningless.
    EXPECT_TRUE((full == 0) != (dim == 0)) << full << " full, " << dim << " greyed";
    return dim > 0;
  }

  ImVec2 cardCentre(int i) const {
    const ImGuiWindow* grid = childWindow("grid");
    return ImVec2(grid->DC.CursorStartPos.x + 60 + static_cast<float>(i) * 0, grid->DC.CursorStartPos.y + 40);
  }

  // Where the last frame drew an image of the preview column, and which part of it.
  struct Quad {
    ImVec2 p0, p1, uv0, uv1;
    // The picture point under a screen point.
    ImVec2 uvAt(ImVec2 at) const {
      // Linear between the corners: with p0.x = 100, p1.x = 300 and uv from 0.25 to 0.75, a point
      // at x = 150 lies a quarter across and gives 0.375. The rectangle must not be empty, or this
      // divides by zero.
      return ImVec2(uv0.x + (at.x - p0.x) / (p1.x - p0.x) * (uv1.x - uv0.x),
                    uv0.y + (at.y - p0.y) / (p1.y - p0.y) * (uv1.y - uv0.y));
    }
  };
  Quad drawn(GpuImage image) const {
    const ImDrawList* side = childWindow("side")->DrawList;
    // Starts inside out, so the first vertex sets both corners. If the image is not drawn it stays
    // that way and the check below fails.
    Quad q{{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}, {FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}};
    bool found = false;
    for (const ImDrawCmd& cmd : side->CmdBuffer) {
      // An image may be split over several commands; the result encloses them together. It is
      // measured from the vertices and ignores clip rectangles.
      if (cmd.ElemCount == 0 || static_cast<GpuImage>(cmd.GetTexID()) != image) continue;
      found = true;
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        // Indices count from the command's VtxOffset, not from the start of the vertex buffer.
        const ImDrawVert& v = side->VtxBuffer[static_cast<int>(cmd.VtxOffset + side->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])];
        q.p0 = ImMin(q.p0, v.pos);
        q.p1 = ImMax(q.p1, v.pos);
        q.uv0 = ImMin(q.uv0, v.uv);
        q.uv1 = ImMax(q.uv1, v.uv);
      }
    }
    EXPECT_TRUE(found) << "image " << image << " not drawn";
    return q;
  }

  // The pointer goes there first because the zoom is anchored to it; the queued wheel event takes
  // effect in the frame that follows.
  void wheel(ImVec2 at, float notches) {
    gui.moveMouse(*app, at);
    ImGui::GetIO().AddMouseWheelEvent(0, notches);
    gui.frame(*app);
  }

  // A press at from, moved to to in four steps, released there.
  void drag(ImVec2 from, ImVec2 to, ImGuiMouseButton button = ImGuiMouseButton_Left, bool ctrl = false) {
    ImGuiIO& io = ImGui::GetIO();
    // Ctrl gets a frame of its own before the press and is let go only after the release, so the
    // whole drag, its first click included, happens with the key held.
    if (ctrl) {
      io.AddKeyEvent(ImGuiMod_Ctrl, true);
      gui.frame(*app);
    }
    gui.moveMouse(*app, from);
    io.AddMouseButtonEvent(button, true);
    gui.frame(*app);
    for (int i = 1; i <= 4; ++i) {
      // Runs through 0.25, 0.5, 0.75 and 1, so the last move lands exactly on the target before
      // the button is released.
      const float t = static_cast<float>(i) / 4;
      gui.moveMouse(*app, ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
    }
    io.AddMouseButtonEvent(button, false);
    gui.frame(*app);
    if (ctrl) {
      io.AddKeyEvent(ImGuiMod_Ctrl, false);
      gui.frame(*app);
    }
  }

  // The picture's rectangle at fit, and a point in it as fractions across and down.
  Quad fit;
  // Does not zoom: it records where the picture lies at fit. That rectangle stays put on screen
  // while the zoom changes, so at() stays valid for the whole test.
  void startZoomed(const std::string& current = "oak_02") {
    start(current);
    fit = drawn(app->frameImage);
  }
  // Whole pixels: the library floors the mouse position it is given.
  ImVec2 at(float fx, float fy) const {
    // Fractions outside 0 to 1 are allowed and give points off the picture, which the long drags
    // use. On a 376-point picture starting at 0, 0.33 gives 124.08 and so 124.
    return ImFloor(ImVec2(fit.p0.x + (fit.p1.x - fit.p0.x) * fx, fit.p0.y + (fit.p1.y - fit.p0.y) * fy));
  }
};

}  // namespace

TEST_F(Preview, HoverShowsAnotherTextureWithItsRecommendationAndGreysTheControls) {
  start("oak_02");
  // The key is texture, mode, fit and opacity, joined by bars; the opacity has six decimals.
  EXPECT_EQ(app->previewKey, "oak_02|4|2|80.000000") << "the request's current texture keeps the effect's settings";
  EXPECT_FALSE(controlsGreyed());
  const int before = composites();

  gui.moveMouse(*app, cardCentre(0));  // dust_01, the first card
  ASSERT_EQ(app->hoveredId, "dust_01");
  gui.frame(*app);
  // Mode 2 and fit 1 come from dust_01's own entry; only the opacity is still the panel's.
  EXPECT_EQ(app->previewKey, "dust_01|2|1|80.000000") << "Screen and Fit, with the panel's opacity";
  EXPECT_EQ(composites(), before + 1);
  EXPECT_TRUE(controlsGreyed());
  EXPECT_EQ(app->previewMode, 4) << "hovering changes no setting";
  EXPECT_EQ(app->previewFit, 2);
  const std::string text = gui.frameText(*app);
  EXPECT_NE(text.find("Dust Film"), std::string::npos);
  EXPECT_NE(text.find("Recommended: Screen · Fit"), std::string::npos) << text;

  // A corner away from the cards: with nothing hovered the column goes back to the selected
  // texture and its settings.
  gui.moveMouse(*app, ImVec2(2, 2));
  gui.frame(*app);
  EXPECT_EQ(app->previewKey, "oak_02|4|2|80.000000");
  EXPECT_FALSE(controlsGreyed());
}

TEST_F(Preview, SelectionResetsModeAndFitAndKeepsTheOpacity) {
  start("oak_02");
  // Neither value is one a selection would set, so the checks below can tell a field that was
  // reset from one left alone.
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
  // The entry says "overlay" in lower case, and mode names must match exactly.
  EXPECT_EQ(app->previewMode, 4);
  EXPECT_EQ(app->previewFit, 2);
  // oak_02 recommends Multiply and fit 0, but as the request's currentId it gets the request's
  // mode and fit instead.
  app->selectTexture(app->catalog[1]);
  EXPECT_EQ(app->previewMode, 4) << "the effect's current texture keeps its settings";
}

TEST_F(Preview, TheDividerFollowsTheHeldButtonPastThePicture) {
  start("oak_02");
  const ImVec2 stage = widget("stage", 12 + 188);  // the middle of a 376-point stage
  ImGuiIO& io = ImGui::GetIO();
  gui.moveMouse(*app, stage);
  // The button stays down through the next two moves. The stage keeps the drag though the pointer
  // has left it, and the position is clamped to 0 and 1.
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
  ASSERT_EQ(app->previewOpacity, 80.0f);
  const ImVec2 slider = widget("##op");
  ImGuiIO& io = ImGui::GetIO();
  gui.moveMouse(*app, slider);
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
  gui.frame(*app);
  gui.moveMouse(*app, ImVec2(slider.x + 40, slider.y));
  EXPECT_NE(app->previewOpacity, 80.0f);
  // Back at the starting point, still pressed: opacityTouched records that the user acted, not
  // that the value differs from the one at the start.
  gui.moveMouse(*app, slider);
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
  gui.frame(*app);
  EXPECT_TRUE(app->opacityTouched) << "moved and brought back, it stays touched";

  // A value typed in stays within the slider's range, as the result hands it to the effect. The
  // last one is the first value again.
  for (const auto& [typed, held] : {std::pair{"150", 100.0f}, std::pair{"-20", 0.0f}, std::pair{"42", 42.0f},
                                    std::pair{"80", 80.0f}}) {
    // The plain click sets the slider from the pointer's position, so the value checked at the end
    // comes from the typing. Ctrl+click then turns the slider into a text field.
    gui.click(*app, slider, ImGuiMouseButton_Left);
    ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, true);
    gui.click(*app, slider);
    ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, false);
    gui.frame(*app);
    // Selects the old number, so that the typed text replaces it instead of being added to it.
    gui.pressKey(*app, ImGuiKey_A, ImGuiMod_Ctrl);
    gui.typeText(*app, typed);
    gui.pressKey(*app, ImGuiKey_Enter);
    gui.frames(*app, 2);
    EXPECT_EQ(app->previewOpacity, held) << "typed " << typed;
  }
  // Back on the request's value, the user still chose it: the effect is told.
  EXPECT_TRUE(app->opacityTouched);
  // The opacity equals its initial 80, so its presence in the file shows that the touched flag
  // decides, not a comparison of values.
  app->writeResult("oak_02", 0);
  EXPECT_NE(testing_support::readBytes(session / "result.json").find("\"opacity\":80.0"), std::string::npos);

  gui.click(*app, widget("##fit"));
  gui.frame(*app);
  // The combo's list is a popup window that exists only after the frame above. Its cursor start is
  // the top left of the first item, and the click lands just inside it.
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
  // Picks qualities[1], the 4K entry that start() filled in, so the size line changes along with
  // the language.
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
  // Takes the recommendation apart piece by piece: without a mode only the fit remains, and with
  // fit -1, which stands for none, the line goes too.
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
  // The key stays empty, so the thumbnail is shown directly without passing through a composite.
  EXPECT_EQ(app->previewKey, "") << "nothing to composite";
}

TEST_F(Preview, ACompositeOnlyWhenItsKeyChanges) {
  start("oak_02");
  const int first = composites();
  EXPECT_EQ(first, 1);
  gui.frames(*app, 3);
  EXPECT_EQ(composites(), first) << "unchanged: no composite";
  // Even a fraction of a percent makes a new key. The float nearest to 80.4 is about 80.4000015,
  // which prints as 80.400002.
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
  // Just the frame has been uploaded, so a missing thumbnail costs no placeholder image.
  EXPECT_EQ(renderer->images.size(), 1u);
  EXPECT_EQ(sideImages().count(app->frameImage), 1u) << "the frame is shown";
  const std::string before = gui.frameText(*app);
  EXPECT_EQ(before.find("After"), std::string::npos) << before;

  // Installed while the app runs: the next frame must notice it by itself, with no change of
  // selection or settings.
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

// The closer look: the wheel zooms, a middle or Ctrl+left drag pans, a double-click fits again.

TEST_F(Preview, TheWheelZoomsBetweenFitAndEightTimes) {
  startZoomed();
  EXPECT_EQ(fit.uv0.x, 0.0f);
  EXPECT_EQ(fit.uv1.y, 1.0f);
  // The steps build on each other. Each notch multiplies the zoom by √2 and the result is held
  // between 1 and 8: 1, 2, 2.378, 8, 8, 2.828, 1. Notches beyond a limit are not saved up, so -3
  // counts from 8.
  const struct {
    float notches;
    float zoom;
  } steps[] = {
      {-1, 1},                         // never smaller than fit
      {2, 2},                          // √2 a notch
      {0.5f, std::exp2(1.25f)},        // a smooth wheel's fraction of a notch
      {20, 8},                         // at most eight times
      {1, 8},
      {-3, 8 / std::exp2(1.5f)},
      {-30, 1},
  };
  for (const auto& step : steps) {
    wheel(at(0.5f, 0.5f), step.notches);
    EXPECT_NEAR(app->previewView.zoom, step.zoom, 1e-4) << "after " << step.notches;
    const Quad shown = drawn(app->frameImage);
    EXPECT_NEAR(shown.uv1.x - shown.uv0.x, 1 / step.zoom, 1e-4) << "the picture shows 1/zoom of its width";
    EXPECT_EQ(shown.p0.x, fit.p0.x) << "the rectangle on screen stays the one of fit";
    EXPECT_EQ(shown.p1.y, fit.p1.y);
  }
}

TEST_F(Preview, ZoomingInKeepsThePointUnderThePointer) {
  startZoomed();
  const ImVec2 points[] = {{0.5f, 0.5f}, {0.1f, 0.2f}, {0.9f, 0.75f}, {0.0f, 1.0f}, {0.33f, 0.02f}};
  for (const ImVec2 p : points) {
    app->previewView = PreviewView();
    // One notch first, so the comparisons start from a view that is already zoomed. The notches
    // then add up to 14.5, well past the 6 that reach eight times, so the last step also checks
    // the point when the zoom is cut short.
    wheel(at(p.x, p.y), 1);
    for (const float notches : {1.0f, 2.5f, 10.0f}) {
      const ImVec2 before = drawn(app->frameImage).uvAt(at(p.x, p.y));
      wheel(at(p.x, p.y), notches);
      const ImVec2 after = drawn(app->frameImage).uvAt(at(p.x, p.y));
      EXPECT_NEAR(after.x, before.x, 1e-4) << p.x << "," << p.y << " +" << notches;
      EXPECT_NEAR(after.y, before.y, 1e-4) << p.x << "," << p.y << " +" << notches;
    }
    EXPECT_EQ(app->previewView.zoom, 8.0f);
  }
  // Zooming out near an edge: the view may not leave the picture, so the point moves.
  wheel(at(0.5f, 0.5f), -2);
  const Quad out = drawn(app->frameImage);
  EXPECT_GE(out.uv0.x, 0.0f);
  EXPECT_GE(out.uv0.y, 0.0f);
  EXPECT_LE(out.uv1.x, 1.0f);
  EXPECT_LE(out.uv1.y, 1.0f);
}

TEST_F(Preview, PanningFollowsThePointerAndStaysInsideThePicture) {
  startZoomed();
  const float pw = fit.p1.x - fit.p0.x;
  const float ph = fit.p1.y - fit.p0.y;
  const struct {
    const char* how;
    ImGuiMouseButton button;
    bool ctrl;
  } ways[] = {{"middle", ImGuiMouseButton_Middle, false}, {"Ctrl+left", ImGuiMouseButton_Left, true}};
  for (const auto& way : ways) {
    for (const float notches : {0.0f, 2.0f, 4.0f, 6.0f}) {  // zoom 1, 2, 4, 8
      SCOPED_TRACE(std::string(way.how) + " at " + std::to_string(notches) + " notches");
      // Each round starts from fit, so what the previous drags left behind does not carry over.
      app->previewView = PreviewView();
      gui.frame(*app);
      if (notches > 0) wheel(at(0.5f, 0.5f), notches);
      const float zoom = app->previewView.zoom;
      const float split = app->splitPos;

      // A short drag moves the picture with the pointer (none at fit: nothing beyond its edges).
      const Quad before = drawn(app->frameImage);
      const ImVec2 from = at(0.5f, 0.5f), to = at(0.45f, 0.47f);
      drag(from, to, way.button, way.ctrl);
      const Quad moved = drawn(app->frameImage);
      // Dragging left brings in what lies to the right, so uv0 grows. The screen distance is
      // divided by the picture's width and by the zoom: 19 points of 376 at zoom 2 are 0.0253.
      // Taking the distance from the floored points keeps rounding out of it.
      const float expectU = zoom == 1 ? 0 : (from.x - to.x) / pw / zoom;
      const float expectV = zoom == 1 ? 0 : (from.y - to.y) / ph / zoom;
      EXPECT_NEAR(moved.uv0.x - before.uv0.x, expectU, 1e-4);
      EXPECT_NEAR(moved.uv0.y - before.uv0.y, expectV, 1e-4);
      EXPECT_EQ(app->splitPos, split) << "panning leaves the divider alone";

      // Far past each corner: the view ends exactly on the picture's edges.
      drag(at(0.5f, 0.5f), at(-12, -12), way.button, way.ctrl);
      // The drag covers 12.5 times the picture's size on screen, more than the 8 times it measures
      // at full zoom, so the limit is reached at each zoom tried.
      Quad q = drawn(app->frameImage);
      EXPECT_NEAR(q.uv1.x, 1, 1e-5);
      EXPECT_NEAR(q.uv1.y, 1, 1e-5);
      drag(at(0.5f, 0.5f), at(12, 12), way.button, way.ctrl);
      q = drawn(app->frameImage);
      EXPECT_NEAR(q.uv0.x, 0, 1e-5);
      EXPECT_NEAR(q.uv0.y, 0, 1e-5);
      EXPECT_NEAR(q.uv1.x - q.uv0.x, 1 / zoom, 1e-4);
      EXPECT_EQ(q.p0.x, fit.p0.x);
      EXPECT_EQ(q.p1.x, fit.p1.x);
      EXPECT_EQ(app->splitPos, split);
    }
  }
}

TEST_F(Preview, ADoubleClickReturnsToFit) {
  startZoomed();
  wheel(at(0.8f, 0.3f), 5);
  drag(at(0.5f, 0.5f), at(0.6f, 0.2f), ImGuiMouseButton_Middle);
  ASSERT_GT(app->previewView.zoom, 1);
  // The first press of a double-click looks like a divider click at 0.3, so the panel has to put
  // the divider back to this value once the second arrives.
  const float divider = app->splitPos;
  gui.doubleClick(*app, at(0.3f, 0.6f));
  gui.frame(*app);
  const Quad q = drawn(app->frameImage);
  EXPECT_EQ(app->previewView.zoom, 1);
  EXPECT_EQ(q.uv0.x, 0.0f);
  EXPECT_EQ(q.uv0.y, 0.0f);
  EXPECT_EQ(q.uv1.x, 1.0f);
  EXPECT_EQ(q.uv1.y, 1.0f);
  EXPECT_EQ(app->splitPos, divider) << "the divider stays where it was before the double-click";

  // Sent at once, and after a click that did move the divider.
  gui.click(*app, at(0.7f, 0.5f));
  const float moved = app->splitPos;
  // Without a real move here, the last check could not tell the position just before the
  // double-click from an older one.
  ASSERT_NE(moved, divider);
  wheel(at(0.8f, 0.3f), 3);
  gui.clickInOneBatch(*app, at(0.2f, 0.4f), 2);
  EXPECT_EQ(app->previewView.zoom, 1);
  EXPECT_EQ(app->splitPos, moved);
}

TEST_F(Preview, AtZoomFourTheDividerStillSplitsTheScreenBetweenFrameAndComposite) {
  startZoomed();
  wheel(at(0.7f, 0.4f), 4);
  ASSERT_NEAR(app->previewView.zoom, 4, 1e-4);
  // A plain left drag moves the divider at any zoom; panning needs the middle button or Ctrl.
  drag(at(0.5f, 0.5f), at(0.25f, 0.5f));
  EXPECT_NEAR(app->splitPos, 0.25f, 1e-3) << "a fraction of the rectangle on screen";
  const Quad frame = drawn(app->frameImage);
  const Quad after = drawn(app->previewImage);
  EXPECT_EQ(frame.p0.x, fit.p0.x) << "the frame under the whole rectangle";
  // The composite's own vertices start at the divider, so its uv range is cut to match; it is not
  // a full picture hidden by clipping.
  EXPECT_NEAR(after.p0.x, fit.p0.x + 0.25f * (fit.p1.x - fit.p0.x), 1e-3) << "the composite right of the divider";
  EXPECT_EQ(after.p1.x, fit.p1.x);
  // Both sides show the same part of the picture: the composite goes on where the frame stops.
  EXPECT_NEAR(after.uv0.x, frame.uvAt(after.p0).x, 1e-4);
  EXPECT_EQ(after.uv1.x, frame.uv1.x);
  EXPECT_EQ(after.uv0.y, frame.uv0.y);
  EXPECT_EQ(after.uv1.y, frame.uv1.y);
}

TEST_F(Preview, LookingCloserNeverCompositesAndOutlivesAChangeOfTexture) {
  startZoomed();
  const int first = composites();
  const std::string key = app->previewKey;
  // Zoom, pan and divider change only how the two images are drawn. None of them is in the key, so
  // the pixels are not computed again.
  wheel(at(0.6f, 0.6f), 3);
  drag(at(0.5f, 0.5f), at(0.3f, 0.3f), ImGuiMouseButton_Middle);
  drag(at(0.5f, 0.5f), at(0.7f, 0.7f), ImGuiMouseButton_Left, true);
  drag(at(0.5f, 0.5f), at(0.4f, 0.5f));  // the divider
  EXPECT_EQ(composites(), first);
  EXPECT_EQ(app->previewKey, key);

  // Comparing textures at the same spot: a new selection keeps the view.
  const PreviewView view = app->previewView;
  gui.click(*app, cardCentre(0));
  ASSERT_EQ(app->selectedId, "dust_01");
  gui.moveMouse(*app, at(0.5f, 0.5f));
  // Hovering the card and selecting it give the same key, dust_01 with mode 2 and fit 1, so the
  // two together cost one composite.
  EXPECT_EQ(composites(), first + 1) << "the new texture is composited once";
  EXPECT_EQ(app->previewView.zoom, view.zoom);
  EXPECT_EQ(app->previewView.centreU, view.centreU);
  EXPECT_EQ(app->previewView.centreV, view.centreV);

  gui.doubleClick(*app, at(0.5f, 0.5f));
  EXPECT_EQ(composites(), first + 1);
}

TEST_F(Preview, TheFrameLoopSettlesAfterZoomingAndPanning) {
  startZoomed();
  // Draws up to settleFrames + 2 frames and reports whether the app asked to sleep until the next
  // event. An animation or a view that kept changing would make it ask for another frame each
  // time.
  const auto settles = [&] {
    for (int i = 0; i <= FrameSchedule::settleFrames + 1; ++i) {
      gui.frame(*app);
      if (app->secondsUntilNextFrame(false) == untilEvent) return true;
    }
    return false;
  };
  wheel(at(0.5f, 0.5f), 3);
  EXPECT_TRUE(settles()) << "after the wheel";
  drag(at(0.5f, 0.5f), at(0.2f, 0.2f), ImGuiMouseButton_Middle);
  EXPECT_TRUE(settles()) << "after a pan";
  gui.doubleClick(*app, at(0.5f, 0.5f));
  EXPECT_TRUE(settles()) << "after a double-click";
}

TEST_F(Preview, WithoutAFrameTheThumbnailZoomsAndPans) {
  start("oak_02", 0, 0);
  gui.frames(*app, 2);  // the thumbnails' GPU images
  const GpuImage image = app->thumbnails.at("oak_02").image;
  ASSERT_NE(image, 0u);
  // Set by hand: startZoomed() measures the frame's image, which does not exist here.
  fit = drawn(image);
  EXPECT_EQ(fit.uv1.x, 1.0f);
  const ImVec2 pointer = at(0.75f, 0.25f);
  wheel(pointer, 2);
  Quad q = drawn(image);
  EXPECT_NEAR(q.uv1.x - q.uv0.x, 0.5f, 1e-4) << "zoomed twice";
  EXPECT_NEAR(q.uvAt(pointer).x, fit.uvAt(pointer).x, 1e-4);
  EXPECT_NEAR(q.uvAt(pointer).y, fit.uvAt(pointer).y, 1e-4);
  // Right and up, far beyond the picture: the view must stop at the left edge and at the bottom
  // one.
  drag(at(0.5f, 0.5f), at(3, -3), ImGuiMouseButton_Middle);
  q = drawn(image);
  EXPECT_NEAR(q.uv0.x, 0, 1e-5);
  EXPECT_NEAR(q.uv1.y, 1, 1e-5);
  EXPECT_EQ(q.p0.x, fit.p0.x);
}
