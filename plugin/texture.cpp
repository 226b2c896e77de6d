#include "texture.h"

#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <memory>
#include <utility>

#include "jpeg_guard.h"

namespace vlv {

namespace {

bool acceptableSize(int width, int height) {
  return width > 0 && height > 0 && width <= maxJpegSide && height <= maxJpegSide &&
         static_cast<std::int64_t>(width) * height <= maxJpegPixels;
}

using Decoded = std::unique_ptr<stbi_uc, void (*)(void*)>;

// The header's size, checked before anything is decoded; false when the data is refused.
bool readSize(const std::uint8_t* bytes, std::size_t size, int& width, int& height) {
  if (bytes == nullptr || size < 2 || size > INT_MAX) return false;
  if (bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  if (!jpegTablesFit(bytes, size)) return false;
  int components = 0;
  if (!stbi_info_from_memory(bytes, static_cast<int>(size), &width, &height, &components)) return false;
  return acceptableSize(width, height);
}

Decoded decodeRgb(const std::uint8_t* bytes, std::size_t size, int& width, int& height) {
  int components = 0;
  return Decoded(stbi_load_from_memory(bytes, static_cast<int>(size), &width, &height, &components, 3),
                 &stbi_image_free);
}

// Whole, once its header has been judged by readSize.
bool decodeWhole(const std::uint8_t* bytes, std::size_t size, Texture& out) {
  int width = 0;
  int height = 0;
  const Decoded decoded = decodeRgb(bytes, size, width, height);
  if (!decoded) return false;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
  std::vector<std::uint8_t> pixels(decoded.get(), decoded.get() + count);
  out.pixels = std::move(pixels);
  out.width = width;
  out.height = height;
  return true;
}

// Serialises the decoding of pictures that are scaled down afterwards.
std::mutex largeDecodes;

}  // namespace

bool decodeJpeg(const std::uint8_t* bytes, std::size_t size, Texture& out) {
  int width = 0;
  int height = 0;
  return readSize(bytes, size, width, height) && decodeWhole(bytes, size, out);
}

bool decodeJpegWithin(const std::uint8_t* bytes, std::size_t size, std::int32_t maxSide, Texture& out) {
  int width = 0;
  int height = 0;
  if (!readSize(bytes, size, width, height)) return false;
  // Most thumbnails fit: their header is walked once, as decodeJpeg walks it.
  if (maxSide <= 0 || (width <= maxSide && height <= maxSide)) return decodeWhole(bytes, size, out);

  const std::lock_guard lock(largeDecodes);
  const Decoded decoded = decodeRgb(bytes, size, width, height);
  if (!decoded) return false;
  const double k = static_cast<double>(maxSide) / static_cast<double>(std::max(width, height));
  const int keptWidth = std::clamp(static_cast<int>(std::lround(width * k)), 1, maxSide);
  const int keptHeight = std::clamp(static_cast<int>(std::lround(height * k)), 1, maxSide);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(keptWidth) * static_cast<std::size_t>(keptHeight) * 3);
  if (!stbir_resize_uint8(decoded.get(), width, height, 0, pixels.data(), keptWidth, keptHeight, 0, 3)) return false;
  out.pixels = std::move(pixels);
  out.width = keptWidth;
  out.height = keptHeight;
  return true;
}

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

std::vector<float> frameFloats(const std::vector<std::uint8_t>& rgb) {
  static const std::array<float, 256> quotient = [] {
    std::array<float, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b) table[b] = static_cast<float>(b) / 255.0f;
    return table;
  }();
  const std::size_t count = rgb.size() / 3;
  std::vector<float> out(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    out[4 * i + 0] = quotient[rgb[3 * i + 0]];
    out[4 * i + 1] = quotient[rgb[3 * i + 1]];
    out[4 * i + 2] = quotient[rgb[3 * i + 2]];
    out[4 * i + 3] = 1.0f;
  }
  return out;
}

std::vector<std::uint8_t> rgbToDisplayPixels(const std::vector<std::uint8_t>& rgb, std::int32_t width,
                                             std::int32_t height) {
  if (width <= 0 || height <= 0) return {};
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  std::vector<std::uint8_t> out(w * h * 4, 255);
  if (rgb.size() < w * h * 3) return out;
  for (std::size_t row = 0; row < h; ++row) {
    const std::uint8_t* src = rgb.data() + (h - 1 - row) * w * 3;
    std::uint8_t* dst = out.data() + row * w * 4;
    for (std::size_t x = 0; x < w; ++x) {
      dst[4 * x + 0] = src[3 * x + 0];
      dst[4 * x + 1] = src[3 * x + 1];
      dst[4 * x + 2] = src[3 * x + 2];
    }
  }
  return out;
}

}  // namespace vlv
