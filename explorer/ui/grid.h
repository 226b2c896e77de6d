// The rules of the texture grid that do not need a window.
#pragma once

#include <cstdint>
#include <string>

#include "explorer/service/catalog_types.h"

struct GridLayout {
  std::int32_t columns = 1;
  float cardWidth = 0;
  float cardHeight = 0;
};

// Cards of at least 178 points with 10 between them, as many as fit, one column below two; the
// thumbnail box of a card is 16:9. Width and result in pixels at display scale s.
GridLayout gridLayout(float availableWidth, float s);

// "16:9" and the other common ratios within 3 %, else width "x" height.
std::string aspectLabel(std::int32_t width, std::int32_t height);

// The quality selector's tooltip for one quality: "1920 × 1080 · 12.3 MB".
std::string qualityTooltip(const TextureQuality& quality);
