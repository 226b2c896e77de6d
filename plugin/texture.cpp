#include "texture.h"

#include <stb/stb_image_resize.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>

namespace vlv {

namespace {

// Both limits matter: 16384 x 1024 is exactly the 16777216 pixels allowed, while 16384 x 1025
// passes the side checks and is refused for its area.
bool acceptableSize(int width, int height) {
  return width > 0 && height > 0 && width <= maxJpegSide && height <= maxJpegSide &&
         static_cast<std::int64_t>(width) * height <= maxJpegPixels;
}

// A progressive picture of thousands of scans takes minutes to decode from a few hundred KB.
// Real encoders write about ten.
constexpr int maxScans = 500;

using Decompressor = std::unique_ptr<void, void (*)(tjhandle)>;

// A warning (bytes between segments, a picture cut short) still gives a picture, as other
// viewers show one; only errors refuse the data.
bool succeeded(tjhandle handle, int result) { return result == 0 || tj3GetErrorCode(handle) == TJERR_WARNING; }

// The header, read and judged before anything is decoded: the picture's size, or false when the
// data is refused.
bool readHeader(tjhandle handle, const std::uint8_t* bytes, std::size_t size, int& width, int& height) {
  // A thumbnail is a few hundred KB at most; a count past the int range is a caller's fault.
  if (handle == nullptr || bytes == nullptr || size < 2 || size > INT_MAX) return false;
  if (bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  if (!succeeded(handle, tj3DecompressHeader(handle, bytes, size))) return false;
  width = tj3Get(handle, TJPARAM_JPEGWIDTH);
  height = tj3Get(handle, TJPARAM_JPEGHEIGHT);
  return acceptableSize(width, height) && tj3Set(handle, TJPARAM_SCANLIMIT, maxScans) == 0;
}

// Decoded at eighths of its size (8: whole) while the data is read, so a picture scaled down is
// never held at full size.
bool decodeAt(tjhandle handle, const std::uint8_t* bytes, std::size_t size, int width, int height, int eighths,
              Texture& out) {
  // The library names its factors in lowest terms (1/2, not 4/8).
  const int common = std::gcd(eighths, 8);
  const tjscalingfactor factor{eighths / common, 8 / common};
  if (tj3SetScalingFactor(handle, factor) != 0) return false;
  const int w = TJSCALED(width, factor);
  const int h = TJSCALED(height, factor);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  if (!succeeded(handle, tj3Decompress8(handle, bytes, size, pixels.data(), 0, TJPF_RGB))) return false;
  out.pixels = std::move(pixels);
  out.width = w;
  out.height = h;
  return true;
}

Decompressor decompressor() { return Decompressor(tj3Init(TJINIT_DECOMPRESS), &tj3Destroy); }

// Serialises the decoding of pictures that are scaled down afterwards: a progressive one keeps
// every coefficient of the whole picture while it decodes, whatever the scale.
std::mutex largeDecodes;

}  // namespace

bool decodeJpeg(const std::uint8_t* bytes, std::size_t size, Texture& out) {
  const Decompressor handle = decompressor();
  int width = 0;
  int height = 0;
  return readHeader(handle.get(), bytes, size, width, height) &&
         decodeAt(handle.get(), bytes, size, width, height, 8, out);
}

bool decodeJpegWithin(const std::uint8_t* bytes, std::size_t size, std::int32_t maxSide, Texture& out) {
  const Decompressor handle = decompressor();
  int width = 0;
  int height = 0;
  if (!readHeader(handle.get(), bytes, size, width, height)) return false;
  if (maxSide <= 0 || (width <= maxSide && height <= maxSide)) {
    return decodeAt(handle.get(), bytes, size, width, height, 8, out);
  }

  // The smallest eighth that still covers the side kept, then a filter down to that side exactly.
  const int longer = std::max(width, height);
  int eighths = 1;
  while (eighths < 8 && (static_cast<std::int64_t>(longer) * eighths + 7) / 8 < maxSide) ++eighths;
  Texture decoded;
  {
    const std::lock_guard lock(largeDecodes);
    if (!decodeAt(handle.get(), bytes, size, width, height, eighths, decoded)) return false;
  }
  const double k = static_cast<double>(maxSide) / static_cast<double>(longer);
  const int keptWidth = std::clamp(static_cast<int>(std::lround(width * k)), 1, maxSide);
  const int keptHeight = std::clamp(static_cast<int>(std::lround(height * k)), 1, maxSide);
  if (keptWidth == decoded.width && keptHeight == decoded.height) {
    out = std::move(decoded);
    return true;
  }
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(keptWidth) * static_cast<std::size_t>(keptHeight) * 3);
  if (!stbir_resize_uint8(decoded.pixels.data(), decoded.width, decoded.height, 0, pixels.data(), keptWidth,
                          keptHeight, 0, 3)) {
    return false;
  }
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
  // Filling with 255 settles alpha in advance, so the loop writes just three channels.
  std::vector<std::uint8_t> out(w * h * 4, 255);
  if (frame.size() < w * h * 4) return out;
  for (std::size_t row = 0; row < h; ++row) {
    const float* src = frame.data() + (h - 1 - row) * w * 4;
    std::uint8_t* dst = out.data() + row * w * 4;
    for (std::size_t x = 0; x < w; ++x) {
      for (std::size_t ch = 0; ch < 3; ++ch) {
        // Clamped first, because converting a float outside the byte's range is undefined. 0.5
        // gives 127.5 + 0.5, stored as 128.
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
  // Integer division drops an incomplete last pixel: 8 bytes make 2 pixels.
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
    // With h = 3, output row 0 reads source row 2. The source steps 3 bytes per pixel, the output
    // 4.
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
