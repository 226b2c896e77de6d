// The grid column: search field and counter, status line, and the cards of the visible textures.
#include "explorer/ui/grid.h"

#include "explorer/app/gui_internals.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "explorer/app/app.h"
#include "explorer/ui/favourites.h"
#include "explorer/ui/panel.h"

// Draws the searchable grid of texture cards and answers the pointer on them. Each frame drawGrid
// refilters if the search text changed, takes the column count and card size from the width inside
// the scrolling child, and calls drawCard for each visible entry. A card is one invisible button
// with everything else painted over it by hand. drawGrid reads that button afterwards for hover
// and scrolling, so it has to stay the last item drawCard submits. At the end the pictures near
// the view are requested and the hovered id is recorded.
GridLayout gridLayout(float availableWidth, float s) {
  const float gap = 10 * s;
  const float minimum = 178 * s;
  // A row has one gap fewer than cards, so one gap is added to the width before dividing. At scale
  // 1, 1000 pixels give 1010 / 188 = 5.4, so 5 columns, and cards of (1000 - 40) / 5 = 192.
  const auto fitting = static_cast<std::int32_t>((availableWidth + gap) / (minimum + gap));
  GridLayout layout;
  // At least one column even when the space is too narrow for a card: the count is a divisor here
  // and in drawGrid.
  layout.columns = fitting < 2 ? 1 : fitting;
  layout.cardWidth = std::floor((availableWidth - static_cast<float>(layout.columns - 1) * gap) /
                                static_cast<float>(layout.columns));
  // The picture box is 16:9 inside a 6 point margin, and 62 points go to the margin and the text
  // rows: a 192 wide card is 62 + 101 = 163 high. drawCard and favouriteStarBox subtract the same
  // 62 to get the box back, so the three must change together.
  layout.cardHeight = 62 * s + std::floor((layout.cardWidth - 12 * s) * 9 / 16);
  return layout;
}

std::string aspectLabel(std::int32_t width, std::int32_t height) {
  struct Ratio {
    double value;
    const char* label;
  };
  static constexpr Ratio ratios[] = {{1.0, "1:1"},     {4.0 / 3.0, "4:3"}, {1.5, "3:2"},     {16.0 / 9.0, "16:9"},
                                     {0.75, "3:4"},    {2.0 / 3.0, "2:3"}, {0.5625, "9:16"}};
  // A height of 0 gives infinity or NaN, which matches no ratio, so the label falls through to the
  // plain size.
  const double r = static_cast<double>(width) / static_cast<double>(height);
  for (const Ratio& ratio : ratios) {
    // The tolerance is relative, 3% either way. The listed ratios lie over 12% apart, so at most
    // one can match and their order doesn't matter. 4096 x 2730 reads "3:2", while 1920 x 1200 is
    // too far from both 3:2 and 16:9 and reads "1920x1200".
    if (std::fabs(r / ratio.value - 1.0) < 0.03) return ratio.label;
  }
  return std::to_string(width) + "x" + std::to_string(height);
}

void App::keepSearchCaretAtEnd() {
  // Focus given by code selects the field's whole text, and the next letter typed would replace
  // the letters type-ahead has just put there: the caret goes after them instead.
  if (searchCaretFrames == 0) return;
  // Requested focus may reach the field a frame or more later, so a few frames are allowed for it.
  // After that the attempt lapses, and a later click by the user keeps its own caret position.
  --searchCaretFrames;
  if (!ImGui::IsItemActive()) return;
  // An active field edits the GUI library's own copy of the text; this makes it read searchText
  // again and drops the selection.
  if (ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetItemID())) state->ReloadUserBufAndMoveToEnd();
  searchCaretFrames = 0;
}

void App::drawGrid(float width, float height) {
  const float s = displayScale();
  beginPanel("main", ImVec2(width, height), palette::gridBackground, ImVec2(12 * s, 10 * s), 0);

  // Made before the field because its width decides how wide the field may be.
  const std::string counter = std::to_string(visibleIndices.size()) + uiText(spanish, " de ", " of ") +
                              std::to_string(catalog.size());
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(counter.c_str()).x - 16 * s);
  if (focusSearch) {
    // Applies to the next item submitted, so nothing may come between this and the field.
    ImGui::SetKeyboardFocusHere();
    focusSearch = false;
    searchCaretFrames = 3;
  }
  if (ImGui::InputTextWithHint("##q", uiText(spanish, "Buscar: polvo, film, papel…", "Search: dust, film, paper…"),
                               searchText.data(), searchText.size())) {
    refreshVisible();
  }
  // Has to follow the field directly: it asks about the last item submitted.
  keepSearchCaretAtEnd();
  ImGui::SameLine(0, 8 * s);
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, palette::mutedText);
  ImGui::TextUnformatted(counter.c_str());
  ImGui::PopStyleColor();

  ImGui::BeginChild("grid", ImVec2(0, 0));
  // Measured inside the child, where a visible scrollbar has already been taken off the width.
  const GridLayout layout = gridLayout(ImGui::GetContentRegionAvail().x, s);
  gridColumns = layout.columns;

  if (!catalogLoaded) {
    ImGui::PushStyleColor(ImGuiCol_Text, palette::mutedText);
    ImGui::TextUnformatted(uiText(spanish, "Cargando el catálogo…", "Loading catalog…"));
    ImGui::PopStyleColor();
  } else if (!catalogError.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, palette::errorText);
    ImGui::PushTextWrapPos(0.0f);
    // Wrapping measures the whole text every frame: a service's megabyte of error text is shown
    // up to a length far past what the column holds, cut between characters.
    std::size_t shown = std::min<std::size_t>(catalogError.size(), 16384);
    while (shown < catalogError.size() && (static_cast<unsigned char>(catalogError[shown]) & 0xC0) == 0x80) --shown;
    // The end never splits a UTF-8 character: if byte 16384 is the third of its character, the cut
    // moves back to 16382, before the first.
    ImGui::TextUnformatted(catalogError.data(), catalogError.data() + shown);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    drawRetryButton();
  } else if (visibleIndices.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, palette::mutedText);
    ImGui::TextUnformatted(uiText(spanish, "Ninguna textura coincide.", "No textures match."));
    ImGui::PopStyleColor();
  }

  const float gap = 10 * s;
  // The vertical spacing must equal the gap, because the row pitch used for loading below is the
  // card height plus that gap.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(gap, gap));
  const std::string* hovered = nullptr;
  // Both this and the scroll offset count from the top of the scrolled content, so a message above
  // the cards only shifts the start of the rows.
  const float firstTop = ImGui::GetCursorPosY();
  const float scrollY = ImGui::GetScrollY();
  const float viewHeight = ImGui::GetWindowHeight();
  gridPageRows = std::max(1, static_cast<std::int32_t>((viewHeight + gap) / (layout.cardHeight + gap)));
  for (std::size_t i = 0; i < visibleIndices.size(); ++i) {
    if (i % static_cast<std::size_t>(gridColumns) != 0) ImGui::SameLine(0, gap);
    // This reference, and the hovered pointer below, point into the catalog, so nothing called in
    // this loop may add or remove entries.
    const TextureInfo& entry = catalog[static_cast<std::size_t>(visibleIndices[i])];
    drawCard(entry, layout.cardWidth, layout.cardHeight);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenOverlapped)) hovered = &entry.id;
    // The request stays pending while the selected texture is filtered out, and is met on the
    // first frame its card is in the list.
    if (scrollToSelection && entry.id == selectedId) {
      ImGui::SetScrollHereY(0.5f);
      scrollToSelection = false;
    }
  }
  ImGui::PopStyleVar();
  if (catalogLoaded) {
    // The rows in view, and as many again above and below (two at least), have their pictures
    // loaded; at a normal scrolling speed they are in before they scroll in.
    const auto columns = static_cast<std::size_t>(gridColumns);
    // Rounded up so that a partly filled last row counts: 23 entries in 5 columns make 5 rows.
    const std::size_t rows = (visibleIndices.size() + columns - 1) / columns;
    const float pitch = layout.cardHeight + gap;
    const auto rowAt = [&](float y) {
      return std::min(rows, static_cast<std::size_t>(std::max(0.0f, (y - firstTop) / pitch)));
    };
    const std::size_t firstRow = rowAt(scrollY);
    const std::size_t endRow = std::min(rows, rowAt(scrollY + viewHeight) + 1);
    // Both rows are capped at the row count and endRow is never the smaller, so the unsigned
    // difference can't wrap. With a pitch of 173, a view of 600 and a scroll of 1000, rows 5 to 9
    // are in view and the margin is 5 rows.
    const std::size_t marginRows = std::max<std::size_t>(2, endRow - firstRow);
    // Passed as card positions, not rows. The end can lie past the list when the last row is
    // partly filled: 25 for 23 entries.
    loadThumbnailsNear(firstRow * columns, endRow * columns, marginRows * columns);
  }
  if (hovered) {
    hoveredId = *hovered;
  } else {
    hoveredId.clear();
  }

  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::EndChild();
}

void App::drawCard(const TextureInfo& entry, float w, float h) {
  const float s = displayScale();
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const int q = chosenQuality(entry.id);
  const bool selected = entry.id == selectedId;
  // Each card's button is named "card"; the texture's id in the scope is what tells them apart.
  ImGui::PushID(entry.id.data(), entry.id.data() + entry.id.size());

  ImGui::SetNextItemAllowOverlap();
  const bool clicked = ImGui::InvisibleButton("card", ImVec2(w, h));
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenOverlapped);
  const bool tooltipReady =
      hovered && ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip | ImGuiHoveredFlags_AllowWhenOverlapped);
  const bool doubleClicked = ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  // A click pressed and released on the star marks the texture and neither selects nor applies it.
  ImVec2 starMin, starMax;
  favouriteStarBox(p, w, h, s, starMin, starMax);
  const bool onStar = hovered && ImGui::IsMouseHoveringRect(starMin, starMax);
  const ImVec2 pressedAt = ImGui::GetIO().MouseClickedPos[ImGuiMouseButton_Left];
  const bool pressedOnStar = pressedAt.x >= starMin.x && pressedAt.y >= starMin.y && pressedAt.x < starMax.x &&
                             pressedAt.y < starMax.y;
  // Press and release must both be on the star. A press on one side of its edge and a release on
  // the other, still within the card, selects the texture.
  if (clicked && onStar && pressedOnStar) {
    toggleFavourite(entry.id);
  } else if (clicked) {
    selectTexture(entry);
  }
  // Outside the grid's visible region the card can be neither seen nor pointed at: the item
  // above keeps the layout, scrolling and hover exact, and drawing stops here.
  if (!ImGui::IsItemVisible()) {
    // This early exit must undo the PushID too, or later items would get their identity under this
    // card.
    ImGui::PopID();
    return;
  }

  const ImVec2 cardEnd(p.x + w, p.y + h);
  drawList->AddRectFilled(p, cardEnd, palette::cardBackground, 6 * s);
  if (selected) {
    drawList->AddRect(p, cardEnd, palette::accent, 6 * s, 0, 2 * s);
  } else if (hovered) {
    drawList->AddRect(p, cardEnd, palette::hoverOutline, 6 * s, 0, 1.0f);
  }

  // Thumbnail box E, J wide and T high.
  const ImVec2 e(p.x + 6 * s, p.y + 6 * s);
  const float boxWidth = w - 12 * s;
  const float boxHeight = h - 62 * s;
  drawList->AddRectFilled(e, ImVec2(e.x + boxWidth, e.y + boxHeight), palette::black, 4 * s);
  // Until there is an image the box stays black.
  if (const auto thumbnail = thumbnails.find(entry.id); thumbnail != thumbnails.end() && thumbnail->second.image != 0) {
    const auto iw = static_cast<float>(thumbnail->second.width);
    const auto ih = static_cast<float>(thumbnail->second.height);
    // The smaller factor fits the whole picture without cropping. A 256 x 256 picture in a 180 x
    // 101 box becomes 101 x 101, with 39.5 pixels free on each side.
    const float k = std::min(boxHeight / ih, boxWidth / iw);
    const ImVec2 at(e.x + (boxWidth - iw * k) / 2, e.y + (boxHeight - ih * k) / 2);
    drawList->AddImage(ImTextureRef(static_cast<ImTextureID>(thumbnail->second.image)), at,
                       ImVec2(at.x + iw * k, at.y + ih * k), ImVec2(0, 0), ImVec2(1, 1), palette::white);
  }

  // Taken from the second quality whichever is chosen, so the badge doesn't change with the
  // selector.
  const std::string badge = aspectLabel(entry.qualities[1].width, entry.qualities[1].height);
  const ImVec2 badgeSize = ImGui::CalcTextSize(badge.c_str());
  drawList->AddRectFilled(ImVec2(e.x + 4 * s, e.y + 4 * s), ImVec2(e.x + 14 * s + badgeSize.x, e.y + 6 * s + badgeSize.y),
                          palette::badgeBackground, 3 * s);
  drawText(drawList, ImVec2(e.x + 9 * s, e.y + 5 * s), palette::badgeText, badge);

  const bool downloadedHere = isDownloaded(entry.id, q);
  if (downloadedHere) {
    const ImVec2 c(e.x + boxWidth - 13 * s, e.y + 13 * s);
    drawList->AddCircleFilled(c, 9 * s, palette::successGreen);
    const ImVec2 tick[] = {ImVec2(c.x - 4 * s, c.y), ImVec2(c.x - s, c.y + 3 * s), ImVec2(c.x + 4 * s, c.y - 3 * s)};
    drawList->AddPolyline(tick, 3, palette::checkMark, ImDrawFlags_None, 2 * s);
  }

  if (downloadRunning && !downloadQueue.empty() && downloadQueue.front().id == entry.id) {
    const std::uint64_t total = shared->downloadTotal;
    const std::uint64_t received = shared->downloadDone;
    // An unknown total draws an empty track, and the cap keeps the bar inside the box.
    const float progress = total == 0 ? 0.0f : std::min(static_cast<float>(received) / static_cast<float>(total), 1.0f);
    // The strip is 4 points high, exactly the room favouriteStarBox leaves below the star.
    const float top = e.y + boxHeight - 4 * s;
    drawList->AddRectFilled(ImVec2(e.x, top), ImVec2(e.x + boxWidth, e.y + boxHeight), palette::progressTrack);
    drawList->AddRectFilled(ImVec2(e.x, top), ImVec2(e.x + boxWidth * progress, e.y + boxHeight), palette::accent);
  }
  const bool favourite = isFavourite(entry.id);
  if (favourite || hovered) drawFavouriteStar(drawList, starMin, starMax, favourite, onStar, s);

  // Quality selector Q at the bottom right, the name left of it.
  const ImVec2 qs(p.x + w - 6 * s - 84 * s, p.y + 6 * s + boxHeight + 5 * s);
  ImGui::PushFont(services.headingFont, 0.0f);
  const float nameWidth = boxWidth - 84 * s - 6 * s;
  drawTextClipped(drawList, ImVec2(e.x, qs.y + (20 * s - ImGui::GetFontSize()) / 2), nameWidth, palette::text,
                  entry.name);
  // Measured only under the pointer: the whole name is its tooltip when the card shortens it.
  const bool nameShortened = hovered && clippedText(nameWidth, entry.name) != entry.name;
  // Popped only after the shortening test, which has to measure in the font the name is drawn
  // with.
  ImGui::PopFont();

  const std::string right = downloadedHere ? std::string(uiText(spanish, "Descargada", "Downloaded"))
                                           : formatSize(entry.qualities[static_cast<std::size_t>(q == 1 ? 1 : 0)].size);
  std::string left = entry.category;
  if (!entry.category.empty() && !entry.blend.empty()) left += " · ";
  left += entry.blend;
  const float rightWidth = ImGui::CalcTextSize(right.c_str()).x;
  const float metaY = qs.y + 20 * s + 6 * s;
  drawTextClipped(drawList, ImVec2(e.x, metaY), boxWidth - rightWidth - 8 * s, palette::mutedText, left);
  drawText(drawList, ImVec2(e.x + boxWidth - rightWidth, metaY), palette::mutedText, right);

  bool overSelector = false;
  int segmentUnderPointer = -1;
  for (int i = 0; i < 2; ++i) {
    const ImVec2 r0(qs.x + static_cast<float>(i) * 42 * s, qs.y);
    const ImVec2 r1(r0.x + 42 * s, qs.y + 20 * s);
    const bool overSegment = hovered && ImGui::IsMouseHoveringRect(r0, r1);
    if (overSegment) {
      overSelector = true;
      segmentUnderPointer = i;
      // This acts on the press, while the card's button answers the release, so one click on a
      // segment both sets the quality and selects the texture. The highlight follows on the next
      // frame, since q was read at the top.
      if (ImGui::IsMouseClicked(ImGuiMouseButton_Left, false)) qualityChoice.insert_or_assign(entry.id, i);
    }
    ImU32 labelColour = overSegment ? palette::text : palette::mutedText;
    if (i == q) {
      drawList->AddRectFilled(r0, r1, palette::text, 4 * s);
      labelColour = palette::gridBackground;
    }
    const char* label = i == 0 ? "1080p" : "4K";
    const ImVec2 labelSize = ImGui::CalcTextSize(label);
    drawText(drawList, ImVec2((r0.x + r1.x - labelSize.x) / 2, (r0.y + r1.y - labelSize.y) / 2), labelColour, label);
  }
  drawList->AddRect(qs, ImVec2(qs.x + 84 * s, qs.y + 20 * s), palette::outline, 4 * s, 0, 1.0f);

  // The double click is reported on the second press; the first click's release has already
  // selected this card, so requestApply needs no id. Quick clicks on the star or the selector are
  // kept from applying.
  if (doubleClicked && !overSelector && !onStar) requestApply();
  if (hovered) {
    if (onStar) {
      showTooltip(tooltipReady, favourite ? uiText(spanish, "Quitar de favoritas", "Remove from favourites")
                                          : uiText(spanish, "Añadir a favoritas", "Add to favourites"));
    } else if (segmentUnderPointer >= 0) {
      showTooltip(tooltipReady, qualityTooltip(entry.qualities[static_cast<std::size_t>(segmentUnderPointer)]));
    } else if (nameShortened) {
      showTooltip(tooltipReady, entry.name);
    }
  }
  ImGui::PopID();
}

std::string qualityTooltip(const TextureQuality& quality) {
  return std::to_string(quality.width) + " × " + std::to_string(quality.height) + " · " + formatSize(quality.size);
}
