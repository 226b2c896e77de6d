#pragma once

#include <cstdint>
#include <vector>

#include "explorer/shell/renderer_services.h"

// One entry of the thumbnail table: the RGB picture the compositor samples (top row first) and
// the GPU image the grid and the preview panel draw.
struct ThumbnailImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
  GpuImage image = 0;
};
