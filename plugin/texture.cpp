#include "texture.h"

#include <algorithm>
#include <cstddef>

namespace vlv {

std::vector<std::uint8_t> toDisplayPixels(const std::vector<float>& frame, std::int32_t width,
                                          std::int32_t height) {
  if (width <= 0 || height <= 0) return {};
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  std::vector<std::uint8_t> out(w * h * 4, 255);
  if (frame.size() < w * h * 4) return out;
  for (std::size_t row = 0; row < h; ++row) {
    const float* src = frame.data() + (h - 1 - row) * w * 4;
    std::uint8_t* dst = out.data() + row * w * 4;
    for (std::size_t x = 0; x < w; ++x) {
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const float v = std::clamp(src[4 * x + ch], 0.0f, 1.0f);
        dst[4 * x + ch] = static_cast<std::uint8_t>(v * 255.0f + 0.5f);
      }
    }
  }
  return out;
}

}  // namespace vlv
