/*
 * Steps an ImGui context through whole frames in memory and feeds it queued input. A frame goes
 * from newGuiFrame through App::frame and Render to completeTextureRequests, and frameText wraps
 * text logging around the App::frame step. The input methods put events in ImGui's queue and then
 * run frames, either step by step or through runUntilInputTaken. Drawing is read back afterwards
 * from the draw data and windows of ImGui's current context, a global that the methods and free
 * helpers share.
 */
#include "headless_gui.h"

#include <imgui_internal.h>

#include <string>

#include "explorer/app/app.h"
#include "explorer/shell/gui_frame.h"
#include "explorer/shell/gui_setup.h"

namespace testing_support {

HeadlessGui::HeadlessGui(ImVec2 displaySize, float displayScale) {
  IMGUI_CHECKVERSION();
  // CreateContext leaves an already current context current, so the GetIO() below reaches the new
  // one only if no other context is current.
  context_ = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = displaySize;
  io.DeltaTime = 1.0f / 60.0f;
  // As the real renderer back ends: textures made on request, and meshes past 64K vertices.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures | ImGuiBackendFlags_RendererHasVtxOffset;
  applyGuiStyle(displayScale);
  // The built-in font: the same on every machine, so layouts measured in tests do not move.
  headingFont_ = loadGuiFonts({}, {});
}

HeadlessGui::~HeadlessGui() { ImGui::DestroyContext(context_); }

// Has to follow Render: a draw command's GetTexID asserts while its texture has no id, and
// drawnTextures calls it.
void HeadlessGui::completeTextureRequests() {
  // What a renderer back end does with the font atlas; the null renderer only acknowledges.
  // Far above the null renderer's handles, so a test can tell the atlas from its images.
  static ImTextureID nextId = ImTextureID{1} << 40;
  for (ImTextureData* texture : ImGui::GetPlatformIO().Textures) {
    switch (texture->Status) {
      case ImTextureStatus_WantCreate:
        texture->SetTexID(static_cast<ImTextureID>(nextId++));
        texture->SetStatus(ImTextureStatus_OK);
        break;
      case ImTextureStatus_WantUpdates:
        texture->SetStatus(ImTextureStatus_OK);
        break;
      case ImTextureStatus_WantDestroy:
        texture->SetTexID(ImTextureID_Invalid);
        texture->SetStatus(ImTextureStatus_Destroyed);
        break;
      default:
        break;
    }
  }
}

void HeadlessGui::frame(App& app) {
  ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  newGuiFrame();
  app.frame();
  ImGui::Render();
  completeTextureRequests();
}

std::string HeadlessGui::frameText(App& app) {
  ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  newGuiFrame();
  ImGui::LogToBuffer();
  app.frame();
  // Copied out before LogFinish, which empties the buffer.
  std::string text = GImGui->LogBuffer.c_str();
  GImGui->LogBuffer.clear();
  ImGui::LogFinish();
  ImGui::Render();
  completeTextureRequests();
  return text;
}

void HeadlessGui::frames(App& app, int count) {
  for (int i = 0; i < count; ++i) frame(app);
}

void HeadlessGui::moveMouse(App& app, ImVec2 position) {
  ImGui::GetIO().AddMousePosEvent(position.x, position.y);
  frame(app);
}

void HeadlessGui::click(App& app, ImVec2 position, ImGuiMouseButton button) {
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(position.x, position.y);
  frame(app);
  io.AddMouseButtonEvent(button, true);
  frame(app);
  io.AddMouseButtonEvent(button, false);
  frame(app);
}

// The second press comes two frames after the first, 2/60 s or about 0.033 s of GUI time, well
// inside ImGui's default double-click time of 0.30 s. Real time spent in the frames does not
// count.
void HeadlessGui::doubleClick(App& app, ImVec2 position) {
  click(app, position);
  ImGuiIO& io = ImGui::GetIO();
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
  frame(app);
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
  frame(app);
}

namespace {

void queueModifiers(ImGuiIO& io, ImGuiKeyChord modifiers, bool down) {
  for (const ImGuiKey mod : {ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiMod_Alt, ImGuiMod_Super}) {
    if (modifiers & mod) io.AddKeyEvent(mod, down);
  }
}

}  // namespace

void HeadlessGui::pressKey(App& app, ImGuiKey key, ImGuiKeyChord modifiers) {
  ImGuiIO& io = ImGui::GetIO();
  queueModifiers(io, modifiers, true);
  io.AddKeyEvent(key, true);
  frame(app);
  io.AddKeyEvent(key, false);
  queueModifiers(io, modifiers, false);
  frame(app);
}

void HeadlessGui::typeText(App& app, std::string_view utf8) {
  // The view need not end in a NUL and ImGui takes a C string, hence the copy.
  ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8).c_str());
  frame(app);
}

// ImGui may spread a batch over several frames, such as a press and release of the same button.
// Three queued events allow at most five frames here, plus the last one below, which runs even
// when the queue was empty.
void HeadlessGui::runUntilInputTaken(App& app) {
  // Each event takes a frame at most, so the bound is never what stops a working loop.
  for (int left = GImGui->InputEventsQueue.Size + 2; left > 0 && !GImGui->InputEventsQueue.empty(); --left) {
    frame(app);
  }
  frame(app);
}

void HeadlessGui::inOneBatch(App& app, const std::function<void(ImGuiIO&)>& queue) {
  queue(ImGui::GetIO());
  runUntilInputTaken(app);
}

void HeadlessGui::clickInOneBatch(App& app, ImVec2 position, int clicks) {
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(position.x, position.y);
  for (int i = 0; i < clicks; ++i) {
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
  }
  runUntilInputTaken(app);
}

void HeadlessGui::focusAndPressKeyInOneBatch(App& app, ImGuiKey key, ImGuiKeyChord modifiers) {
  ImGuiIO& io = ImGui::GetIO();
  // ImGui drops a focus event that repeats the known state, so the loss must come first, in a
  // frame of its own, for the return to count.
  io.AddFocusEvent(false);
  frame(app);
  io.AddFocusEvent(true);
  queueModifiers(io, modifiers, true);
  io.AddKeyEvent(key, true);
  io.AddKeyEvent(key, false);
  queueModifiers(io, modifiers, false);
  runUntilInputTaken(app);
}

std::vector<ImTextureID> HeadlessGui::drawnTextures() {
  std::vector<ImTextureID> drawn;
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data) return drawn;
  for (const ImDrawList* list : data->CmdLists) {
    for (const ImDrawCmd& command : list->CmdBuffer) {
      // Empty commands draw nothing and are skipped; a texture used by several commands is listed
      // several times.
      if (command.ElemCount != 0) drawn.push_back(command.GetTexID());
    }
  }
  return drawn;
}

std::vector<ImRect> filledRects(const ImGuiWindow* window, ImU32 colour) {
  std::vector<ImRect> rects;
  if (!window) return rects;
  const ImVector<ImDrawVert>& vertices = window->DrawList->VtxBuffer;
  // Far enough back that a match at vertex 0 opens a rectangle (0 + 10 > 2), so rects.back() below
  // has an element. Matches at 0, 2, 4 and 6 then stay in one rectangle, while one at 12 opens the
  // next.
  int last = -10;
  for (int i = 0; i < vertices.Size; ++i) {
    if (vertices[i].col != colour) continue;
    // A filled shape's inner vertices alternate with its fringe's: a longer gap starts a new one.
    if (i - last > 2) rects.emplace_back(vertices[i].pos, vertices[i].pos);
    rects.back().Add(vertices[i].pos);
    last = i;
  }
  return rects;
}

ImGuiWindow* childWindow(std::string_view id) {
  // The slash and underscore bound the identifier: "grid" finds "Main/grid_1A2B3C4D" but not
  // "Main/gridlines_1A2B3C4D".
  const std::string marker = "/" + std::string(id) + "_";
  for (ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).find(marker) != std::string_view::npos) return window;
  }
  return nullptr;
}

}  // namespace testing_support
