// Where the last frame put the interface's parts, at display scale 1, for tests that point at
// them with real input.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include "explorer/ui/grid.h"
#include "tests/support/headless_gui.h"

namespace testing_support {

// The top-left corner of card i of the grid.
inline ImVec2 cardCorner(int i) {
  const ImGuiWindow* grid = childWindow("grid");
  const GridLayout layout = gridLayout(grid->ContentRegionRect.GetWidth(), 1.0f);
  return ImVec2(grid->DC.CursorStartPos.x + static_cast<float>(i % layout.columns) * (layout.cardWidth + 10),
                grid->DC.CursorStartPos.y + static_cast<float>(i / layout.columns) * (layout.cardHeight + 10));
}

// The middle of card i's picture.
inline ImVec2 cardCentre(int i) {
  const GridLayout layout = gridLayout(childWindow("grid")->ContentRegionRect.GetWidth(), 1.0f);
  const ImVec2 corner = cardCorner(i);
  return ImVec2(corner.x + layout.cardWidth / 2, corner.y + (layout.cardHeight - 62) / 2);
}

// The favourite star on card i: 13 points in from the thumbnail box's right edge, 15 up from its
// bottom.
inline ImVec2 cardStar(int i) {
  const GridLayout layout = gridLayout(childWindow("grid")->ContentRegionRect.GetWidth(), 1.0f);
  const ImVec2 corner = cardCorner(i);
  return ImVec2(corner.x + layout.cardWidth - 6 - 13, corner.y + 6 + (layout.cardHeight - 62) - 15);
}

// The middle of the sidebar's row at this position: All, Favourites, Recent, then the categories.
inline ImVec2 sidebarRow(int position) {
  const ImGuiWindow* cats = childWindow("cats");
  const float row = ImGui::GetFrameHeight() + 6;
  return ImVec2(cats->DC.CursorStartPos.x + 40,
                cats->DC.CursorStartPos.y + ImGui::GetFontSize() + 6 + static_cast<float>(position) * row + row / 2);
}

// A point inside the search field.
inline ImVec2 searchField() {
  const ImGuiWindow* main = childWindow("main");
  return ImVec2(main->DC.CursorStartPos.x + 60, main->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2);
}

}  // namespace testing_support
