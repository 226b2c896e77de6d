// Decoded pictures and their conversion to display bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace vlv {

// A decoded picture: RGB, 3 bytes per pixel, rows from the top down, packed.
struct Texture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Float RGBA pixels with row 0 at the bottom (the session frame's layout) to RGBA bytes with
// row 0 at the top. Channels are clamped to 0..1 and rounded half up; alpha is always 255.
std::vector<std::uint8_t> toDisplayPixels(const std::vector<float>& frame, std::int32_t width,
                                          std::int32_t height);

}  // namespace vlv
