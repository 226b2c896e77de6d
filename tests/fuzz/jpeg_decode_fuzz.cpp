// Thumbnail bytes as the service sends them: JPEG, or anything else.
#include <cstddef>
#include <cstdint>

#include "plugin/texture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vlv::Texture texture;
  texture.width = -7;
  if (!vlv::decodeJpeg(data, size, texture)) {
    if (texture.width != -7 || texture.height != 0 || !texture.pixels.empty()) __builtin_trap();
    return 0;
  }
  if (texture.width < 1 || texture.height < 1) __builtin_trap();
  if (static_cast<std::int64_t>(texture.width) * texture.height > vlv::maxJpegPixels) __builtin_trap();
  if (texture.pixels.size() != static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height) * 3) {
    __builtin_trap();
  }
  // The same data kept within a small side: decoded at a fraction of its size, then filtered.
  vlv::Texture small;
  if (vlv::decodeJpegWithin(data, size, 5, small) && (small.width > 5 || small.height > 5 || small.width < 1)) {
    __builtin_trap();
  }
  return 0;
}
