// The category column: one row per category with its count, the rows of the user's lists, and the
// downloaded-only switch.
#include <algorithm>
#include <string>

#include "explorer/app/app.h"
#include "explorer/ui/panel.h"

void App::drawSidebar(float width, float height) {
  const float s = displayScale();
  beginPanel("cats", ImVec2(width, height), palette::sidebarBackground, ImVec2(8 * s, 12 * s), 0);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::mutedText);
  ImGui::TextUnformatted(uiText(spanish, "CATEGORÍAS", "CATEGORIES"));
  ImGui::PopStyleColor();

  categoryRow("*", uiText(spanish, "Todas", "All"), static_cast<std::int32_t>(catalog.size()));
  userListRows();
  for (const CategoryCount& category : categories) {
    const char* label =
        category.name.empty() ? uiText(spanish, "Sin categoría", "Uncategorized") : category.name.c_str();
    categoryRow(category.name, label, category.count);
  }

  // The switch sits at the bottom of the column when the rows leave room, else right below them.
  ImGui::Dummy(ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing(), 0.0f)));
  if (ImGui::Checkbox(uiText(spanish, "Solo descargadas", "Downloaded only"), &downloadedOnly)) refreshVisible();

  ImGui::PopStyleVar();
  ImGui::EndChild();
}

namespace {

// One row of the column, a category's or a user list's; true when it was clicked.
bool sidebarRow(App& app, const char* buttonId, bool selected, const char* label, std::int32_t count) {
  const float s = displayScale();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float h = ImGui::GetFrameHeight();

  const bool clicked = ImGui::InvisibleButton(buttonId, ImVec2(w, h));
  const bool hovered = ImGui::IsItemHovered();
  const bool tooltipReady = hovered && ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip);

  ImDrawList* drawList = ImGui::GetWindowDrawList();
  if (selected || hovered) drawList->AddRectFilled(p, ImVec2(p.x + w, p.y + h), palette::cardBackground, 4 * s);
  if (selected) drawList->AddRectFilled(p, ImVec2(p.x + 2 * s, p.y + h), palette::accent);

  char countText[16];
  std::snprintf(countText, sizeof countText, "%d", count);
  const float countWidth = ImGui::CalcTextSize(countText).x;
  const float textY = p.y + (h - ImGui::GetFontSize()) / 2;
  const float labelWidth = w - countWidth - 26 * s;
  drawTextClipped(drawList, ImVec2(p.x + 10 * s, textY), labelWidth, selected ? palette::white : palette::text, label);
  // The whole name over a row that shortens it.
  if (hovered && clippedText(labelWidth, label) != label) app.showTooltip(tooltipReady, label);
  drawText(drawList, ImVec2(p.x + w - countWidth - 8 * s, textY), palette::mutedText, countText);
  return clicked;
}

}  // namespace

void App::categoryRow(const std::string& key, const char* label, std::int32_t count) {
  ImGui::PushID(key.data(), key.data() + key.size());
  const bool clicked = sidebarRow(*this, "cat", sidebarList == SidebarList::category && selectedCategory == key, label, count);
  ImGui::PopID();
  if (clicked) chooseSidebarRow(SidebarList::category, key);
}

// Outside every category's identifier scope, so no category name can take their identity.
void App::userListRows() {
  const auto row = [&](const char* id, SidebarList list, const char* label, std::int32_t count) {
    if (sidebarRow(*this, id, sidebarList == list, label, count)) chooseSidebarRow(list, selectedCategory);
  };
  row("favourites", SidebarList::favourites, uiText(spanish, "Favoritas", "Favourites"), favouriteCount);
  row("recent", SidebarList::recent, uiText(spanish, "Recientes", "Recent"), recentCount);
}
