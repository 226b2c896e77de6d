// Scrolls an App's grid through real frames of the GUI library and checks on every frame what
// must always hold for the thumbnail table: no released GPU image is drawn, and the live images
// stay within the table's limit (the hovered and selected ones on top of it).
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "explorer/app/app.h"
#include "tests/support/headless_gui.h"
#include "tests/support/null_renderer.h"

namespace testing_support {

class GridDriver {
 public:
  GridDriver(HeadlessGui& gui, App& app, const NullRenderer& renderer) : gui_(gui), app_(app), renderer_(renderer) {}

  // Every text the last frame drew.
  const std::string& text() const { return text_; }

  ImGuiWindow* grid() const { return childWindow("grid"); }
  ImVec2 gridCentre() const { return ImVec2(grid()->Pos.x + grid()->Size.x / 2, grid()->Pos.y + grid()->Size.y / 2); }

  void frame() {
    text_ = gui_.frameText(app_);
    for (ImTextureID drawn : HeadlessGui::drawnTextures()) {
      const NullRenderer::Image* image = renderer_.find(static_cast<GpuImage>(drawn));
      if (image) {
        EXPECT_FALSE(image->released) << "image " << image->handle << " drawn after its release";
      }
    }
    EXPECT_LE(renderer_.live(), app_.thumbnailLimit + 2);
  }

  // Frames until every picture asked for has landed and its GPU image is made; false, with a
  // failure, when the loads never end (a picture released and asked for again, over and over).
  bool settle(double seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (busy() && std::chrono::steady_clock::now() < end);
    frame();
    EXPECT_FALSE(busy()) << app_.thumbnailsInFlight.size() << " pictures still on their way";
    return !busy();
  }

  // Straight to a place in the grid, as a drag of the scroll bar does, and its loads land.
  void jumpTo(float fraction) {
    ImGui::SetScrollY(grid(), fraction * grid()->ScrollMax.y);
    frame();
    settle();
  }

  // The wheel over the grid, notches at a time, until it is at its end (notches < 0) or its top.
  // After each turn, afterTurn sees the first frame drawn at the new place; then its loads land.
  void scrollThrough(float notches, const std::function<void()>& afterTurn = {}) {
    for (int turn = 0; turn < 10000; ++turn) {
      const float before = grid()->Scroll.y;
      ImGuiIO& io = ImGui::GetIO();
      const ImVec2 at = gridCentre();
      io.AddMousePosEvent(at.x, at.y);
      io.AddMouseWheelEvent(0.0f, notches);
      frame();
      if (afterTurn) afterTurn();
      if (!settle()) return;
      if (grid()->Scroll.y == before) return;
    }
    ADD_FAILURE() << "the grid never reached its end";
  }

 private:
  bool busy() const {
    return !app_.thumbnailsInFlight.empty() || !app_.pendingUploads.empty() || app_.shared.use_count() > 1;
  }

  HeadlessGui& gui_;
  App& app_;
  const NullRenderer& renderer_;
  std::string text_;
};

}  // namespace testing_support
