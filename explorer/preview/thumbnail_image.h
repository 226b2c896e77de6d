#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "explorer/shell/renderer_services.h"

// One entry of the thumbnail table: the RGB picture the compositor samples (top row first) and
// the GPU image the grid and the preview panel draw. An entry far from the grid's view gives both
// up and keeps only its size; it is loaded again, from the disk cache, when it comes near.
struct ThumbnailImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;  // empty while released
  GpuImage image = 0;
  // The JPEG as the service sent it, kept only when the disk cache could not take it: a reload
  // decodes these instead of asking the service again.
  std::shared_ptr<const std::string> jpeg;
  // The last frame in which the card was within the grid's load window (0: never).
  std::uint64_t lastWanted = 0;

  bool hasPixels() const { return !pixels.empty(); }
};
