#include "explorer/shell/gui_frame.h"

#include <vector>

#include "explorer/app/gui_internals.h"

namespace {

// Where the queue is cut: the first button event after a pointer move, or the first key let go
// after a key pressed; else the end.
int heldFrom(const ImVector<ImGuiInputEvent>& queue) {
  bool moved = false;
  bool pressed = false;
  for (int i = 0; i < queue.Size; ++i) {
    const ImGuiInputEvent& event = queue[i];
    if (event.Type == ImGuiInputEventType_MousePos) moved = true;
    if (event.Type == ImGuiInputEventType_MouseButton && moved) return i;
    if (event.Type == ImGuiInputEventType_Key) {
      if (!event.Key.Down && pressed) return i;
      pressed = pressed || event.Key.Down;
    }
  }
  return queue.Size;
}

}  // namespace

void newGuiFrame() {
  ImGuiContext& g = *GImGui;
  ImVector<ImGuiInputEvent>& queue = g.InputEventsQueue;
  const int cut = heldFrom(queue);
  if (cut == queue.Size) {
    ImGui::NewFrame();
    return;
  }
  const std::vector<ImGuiInputEvent> held(queue.Data + cut, queue.Data + queue.Size);
  queue.resize(cut);
  ImGui::NewFrame();
  // What the library left for its own trickling goes first: the held events came after it.
  for (const ImGuiInputEvent& event : held) queue.push_back(event);
}
