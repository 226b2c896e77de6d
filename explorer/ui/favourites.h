// The favourite star drawn in a card's corner.
#pragma once

#include <imgui.h>

// The star's square at the bottom right of a card's thumbnail box (card at p, w by h pixels),
// clear of the downloaded disc above it and of the progress strip below it.
void favouriteStarBox(ImVec2 p, float w, float h, float s, ImVec2& min, ImVec2& max);

// Filled in the accent colour when the texture is a favourite, else an outline; always on a dark
// disc so it shows on any picture. Under the mouse the disc is solid with an accent ring and the
// star turns accent.
void drawFavouriteStar(ImDrawList* drawList, ImVec2 min, ImVec2 max, bool favourite, bool pointed, float s);
