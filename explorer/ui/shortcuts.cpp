// The keyboard: Escape, Enter, type-ahead into the search field, and the arrows, Home, End, Page Up
// and Page Down through the grid.
#include "explorer/app/gui_internals.h"

#include <algorithm>
#include <cstring>

#include "explorer/app/app.h"

namespace {

// 1 to 4 bytes; 0 for a code that is not a character.
std::size_t encodeUtf8(unsigned int c, char out[4]) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  if (c < 0x110000) {
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
  }
  return 0;
}

}  // namespace

void App::handleShortcuts() {
  // An open list (the language combo, any popup) has the keys to itself.
  if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) return;
  if (handleFavouriteKey()) return;

  if (ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
    if (searchText[0] != '\0') {
      searchText.fill('\0');
      // The field being edited must not take this Escape as its own, nor write its last text
      // back as it does when an edit ends.
      ImGui::ClearActiveID();
      GImGui->InputTextDeactivatedState.ClearFreeMemory();
      refreshVisible();
      // The whole list is back: the grid goes to where the selection sits in it.
      scrollToSelection = true;
    } else {
      done = true;
    }
    return;
  }

  if (ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false)) {
    requestApply();
    return;
  }

  const ImGuiIO& io = ImGui::GetIO();
  const bool typing = io.WantTextInput;
  // Ctrl or Alt held (AltGr reports both) makes a shortcut of another program, not a search.
  if (!typing && io.InputQueueCharacters.Size > 0 && !io.KeyCtrl && !io.KeyAlt && io.InputQueueCharacters[0] > 32) {
    char encoded[4];
    const std::size_t added = encodeUtf8(io.InputQueueCharacters[0], encoded);
    const std::size_t length = strnlen(searchText.data(), searchText.size());
    if (added != 0 && length + added < searchText.size()) {
      std::memcpy(searchText.data() + length, encoded, added);
      searchText[length + added] = '\0';
    }
    refreshVisible();
    focusSearch = true;
    return;
  }

  // Held arrows repeat; the last of Up, Down, Left, Right pressed this frame wins.
  std::int32_t delta = 0;
  if (ImGui::IsKeyPressed(ImGuiKey_UpArrow)) delta = -gridColumns;
  if (ImGui::IsKeyPressed(ImGuiKey_DownArrow)) delta = gridColumns;
  if (!typing) {
    // In a text field Left and Right move its caret.
    if (ImGui::IsKeyPressed(ImGuiKey_LeftArrow)) delta = -1;
    if (ImGui::IsKeyPressed(ImGuiKey_RightArrow)) delta = 1;
  }
  const bool paging = !typing && (ImGui::IsKeyPressed(ImGuiKey_Home) || ImGui::IsKeyPressed(ImGuiKey_End));
  if ((delta == 0 && !paging && !ImGui::IsKeyPressed(ImGuiKey_PageUp) && !ImGui::IsKeyPressed(ImGuiKey_PageDown)) ||
      visibleIndices.empty()) {
    return;
  }

  const auto count = static_cast<std::int32_t>(visibleIndices.size());
  std::int32_t found = -1;
  for (std::int32_t i = 0; i < count; ++i) {
    if (catalog[static_cast<std::size_t>(visibleIndices[static_cast<std::size_t>(i)])].id == selectedId) found = i;
  }
  // Nothing selected, or the selection filtered out: any arrow starts at the first card.
  std::int32_t next = found < 0 ? 0 : std::clamp(found + delta, 0, count - 1);
  if (const std::int32_t paged = pagingTarget(found, count, typing); paged >= 0) next = paged;
  selectTexture(catalog[static_cast<std::size_t>(visibleIndices[static_cast<std::size_t>(next)])]);
  scrollToSelection = true;
}

std::int32_t App::pagingTarget(std::int32_t current, std::int32_t count, bool typing) const {
  // While the search field is edited Home and End move its caret; a one-line field has no use
  // for Page Up and Page Down, which keep moving through the grid as Up and Down do.
  if (!typing && ImGui::IsKeyPressed(ImGuiKey_Home, false)) return 0;
  if (!typing && ImGui::IsKeyPressed(ImGuiKey_End, false)) return count - 1;
  const std::int32_t page = std::max(gridPageRows, 1) * gridColumns;
  std::int32_t delta = 0;
  if (ImGui::IsKeyPressed(ImGuiKey_PageUp)) delta = -page;
  if (ImGui::IsKeyPressed(ImGuiKey_PageDown)) delta = page;
  if (delta == 0) return -1;
  return current < 0 ? 0 : std::clamp(current + delta, 0, count - 1);
}
