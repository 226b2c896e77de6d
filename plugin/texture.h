// Decoded pictures and their conversion to display bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vlv {

// A decoded picture: RGB, 3 bytes per pixel, rows from the top down, packed.
struct Texture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Largest picture decodeJpeg accepts. A few kilobytes of JPEG can claim a huge picture and make
// the decoder allocate and fill it; thumbnails are far smaller than this.
inline constexpr std::int32_t maxJpegSide = 16384;
inline constexpr std::int64_t maxJpegPixels = 4096 * 4096;
// The largest side kept of a thumbnail: a card and the preview draw it at a few hundred points,
// and the service's own are 480 by 270. Larger ones are scaled down on decoding.
inline constexpr std::int32_t thumbnailSide = 512;

// Decodes a JPEG (and nothing else: data must start with the FF D8 start-of-image marker) into
// RGB; grey-scale pictures come out with three equal channels. On failure, false and the target
// is untouched. Safe on any number of threads at once.
bool decodeJpeg(const std::uint8_t* bytes, std::size_t size, Texture& out);

// decodeJpeg, and a picture wider or taller than maxSide scaled down to fit within maxSide by
// maxSide, its shape kept: a thumbnail the service may send at any size is kept at the size the
// interface draws it. One such large picture is decoded at a time in the process, so that workers
// decoding together never hold several full-size pictures at once.
bool decodeJpegWithin(const std::uint8_t* bytes, std::size_t size, std::int32_t maxSide, Texture& out);

// Float RGBA pixels with row 0 at the bottom (the session frame's layout) to RGBA bytes with
// row 0 at the top. Channels are clamped to 0..1 and rounded half up; alpha is always 255.
std::vector<std::uint8_t> toDisplayPixels(const std::vector<float>& frame, std::int32_t width,
                                          std::int32_t height);

// The session frame as frame.rgb holds it (RGB bytes, 3 per pixel, row 0 at the bottom) to the
// float layout above: each channel byte / 255 in single precision, alpha 1. A table of the 256
// quotients instead of a division per channel.
std::vector<float> frameFloats(const std::vector<std::uint8_t>& rgb);

// toDisplayPixels(frameFloats(rgb), width, height) without the floats: byte / 255 scaled back
// and rounded half up is the byte again, so this only reverses the rows and adds alpha 255.
// Empty for a non-positive size; all 255 when the bytes are too few, as toDisplayPixels.
std::vector<std::uint8_t> rgbToDisplayPixels(const std::vector<std::uint8_t>& rgb, std::int32_t width,
                                             std::int32_t height);

}  // namespace vlv
