// A real GUI library context without a window: the program's style and fonts, a null renderer
// for the font atlas, and input injected the way the platform back ends deliver it. Drives
// App::frame exactly as the frame loop does.
#pragma once

#include <imgui.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct App;
struct ImGuiWindow;
struct ImRect;

namespace testing_support {

class HeadlessGui {
 public:
  explicit HeadlessGui(ImVec2 displaySize = ImVec2(1240, 740), float displayScale = 1.0f);
  ~HeadlessGui();
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

  // The heading font the program's renderer services would carry.
  ImFont* headingFont() const { return headingFont_; }

  // One frame of the loop: new frame, App::frame, render. Every call advances time by 1/60 s.
  void frame(App& app);
  void frames(App& app, int count);
  // One frame, returning every text it drew (widgets, tooltips and the panels' own text), in
  // drawing order, lines by screen rows.
  std::string frameText(App& app);

  // Input; each takes effect on the next frame. Clicks and key presses run their own frames so
  // the press and the release are seen as they are with real devices.
  void moveMouse(App& app, ImVec2 position);
  void click(App& app, ImVec2 position, ImGuiMouseButton button = ImGuiMouseButton_Left);
  void doubleClick(App& app, ImVec2 position);
  void pressKey(App& app, ImGuiKey key, ImGuiKeyChord modifiers = ImGuiMod_None);
  void typeText(App& app, std::string_view utf8);

  // Input in one batch, as pens, touch screens, remote desktops and scripts send it: every event
  // is queued before the next frame, then frames run as the frame loop runs them, until the
  // queue is empty. A move onto the position, then the clicks (two make a double-click).
  void clickInOneBatch(App& app, ImVec2 position, int clicks = 1);
  // The window gets the focus back and the key (with its modifiers) is pressed and let go.
  void focusAndPressKeyInOneBatch(App& app, ImGuiKey key, ImGuiKeyChord modifiers = ImGuiMod_None);
  // Whatever events queue() adds, as one batch.
  void inOneBatch(App& app, const std::function<void(ImGuiIO&)>& queue);
  // Frames until the input queue is empty, and one more.
  void runUntilInputTaken(App& app);
  // Every texture the last frame's draw lists refer to.
  static std::vector<ImTextureID> drawnTextures();

 private:
  void completeTextureRequests();

  ImGuiContext* context_ = nullptr;
  ImFont* headingFont_ = nullptr;
};

// The rectangles the window's last draw list filled in exactly this colour (a button's face,
// say), in drawing order. Each is the inner edge of its anti-aliased fringe: half a pixel short
// on every side.
std::vector<ImRect> filledRects(const ImGuiWindow* window, ImU32 colour);

// The child region with this identifier (its window is named "<parent>/<id>_<hash>") as last
// drawn, or null.
ImGuiWindow* childWindow(std::string_view id);

}  // namespace testing_support
