#include "explorer/ui/favourites.h"

#include <cmath>

#include "explorer/app/app.h"
#include "explorer/ui/panel.h"

void favouriteStarBox(ImVec2 p, float w, float h, float s, ImVec2& min, ImVec2& max) {
  // At s = 1, a 200 by 170 card at the origin has its thumbnail box end at (194, 114), so the
  // star's centre is (181, 99) and its square runs from (170, 88) to (192, 110).
  const float boxRight = p.x + w - 6 * s;
  const float boxBottom = p.y + 6 * s + (h - 62 * s);
  const ImVec2 centre(boxRight - 13 * s, boxBottom - 15 * s);
  min = ImVec2(centre.x - 11 * s, centre.y - 11 * s);
  max = ImVec2(centre.x + 11 * s, centre.y + 11 * s);
}

void drawFavouriteStar(ImDrawList* drawList, ImVec2 min, ImVec2 max, bool favourite, bool pointed, float s) {
  const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
  // Under the pointer the disc turns solid and gains an accent ring: plain on light pictures and
  // on dark ones alike.
  drawList->AddCircleFilled(c, 10 * s, pointed ? palette::black : palette::badgeBackground);
  if (pointed) drawList->AddCircle(c, 10 * s, palette::accent, 0, 1.5f * s);
  ImVec2 points[10];
  const float outer = 7 * s;
  const float inner = outer * 0.45f;
  for (int i = 0; i < 10; ++i) {
    const float angle = -1.5707964f + static_cast<float>(i) * 0.62831855f;  // from the top, 36 degrees apart
    const float r = i % 2 == 0 ? outer : inner;
    points[i] = ImVec2(c.x + r * std::cos(angle), c.y + r * std::sin(angle));
  }
  if (favourite) {
    drawList->AddConcavePolyFilled(points, 10, pointed ? palette::accentHover : palette::accent);
  } else {
    drawList->AddPolyline(points, 10, pointed ? palette::accentHover : palette::badgeText, ImDrawFlags_Closed,
                          (pointed ? 2.0f : 1.5f) * s);
  }
}

bool App::handleFavouriteKey() {
  // Ctrl keeps it out of type-ahead, and the search field has no use of its own for it.
  if (!ImGui::IsKeyChordPressed(ImGuiMod_Ctrl | ImGuiKey_D)) return false;
  if (const TextureInfo* entry = shownSelection()) toggleFavourite(entry->id);
  return true;
}
