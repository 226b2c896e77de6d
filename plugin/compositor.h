// The preview compositor: a texture laid over the user's frame with the effect's parameters, on
// the CPU, on the 8-bit encoded values scaled to 0..1 (no linear light). Shared with the effect,
// whose renderer the preview approximates.
//
// Two implementations give the same display bytes: compositeReference, written plainly from the
// rule and kept as the oracle, and compositeDisplay, the fast one the program uses.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "plugin/effect_params.h"

namespace vlv {

enum FitMode : int { fitFill = 0, fitFit = 1, fitStretch = 2 };

// The blend of one channel: base d (frame side), texture value s. An index outside 0..12 gives d.
float blendChannel(int mode, float d, float s);

// A texture picture as the compositor samples it: RGB bytes, 3 per texel, rows from the top down.
// Not owned.
struct TextureView {
  std::int32_t width = 0;
  std::int32_t height = 0;
  const std::uint8_t* pixels = nullptr;
};

// The session frame: RGBA floats (each channel byte / 255, alpha 1), row 0 at the bottom. Not owned.
// bytes, when given, is the same frame as RGB bytes (3 per pixel, same row order, the frame file's
// content) with pixels[4i + k] == bytes[3i + k] / 255: compositeDisplay then reads these, a
// quarter of the memory traffic, for the same result. compositeReference always reads pixels.
struct FrameView {
  std::int32_t width = 0;
  std::int32_t height = 0;
  const float* pixels = nullptr;
  const std::uint8_t* bytes = nullptr;
};

// The RGB bytes of a frame whose floats are byte / 255 (as the session frame is), for
// FrameView::bytes: each channel clamped to 0..1 and rounded to the nearest byte.
std::vector<std::uint8_t> frameBytes(const FrameView& frame);

// One layer ready to composite: the texture, the parameters (blend, fit and opacity already those
// to show), the tone table and the inverse mapping from frame pixel centres to texel coordinates:
// u = a (x + 0.5) + b (y + 0.5) + c, v = d (x + 0.5) + e (y + 0.5) + f.
struct PreviewLayer {
  TextureView texture;
  EffectParams params;
  std::array<float, 256> tone{};
  double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
};

PreviewLayer prepareLayer(const TextureView& texture, const EffectParams& params, std::int32_t frameWidth,
                          std::int32_t frameHeight);

// The reference: every pixel of the frame composited through the layers in order into out
// (frame layout: RGBA floats, row 0 at the bottom, alpha from the frame). A layer without a
// texture changes nothing; a sample point that is not finite is outside the texture, tiled or
// not; a channel that ends as not-a-number (only reachable with huge tint or opacity values,
// where infinities meet) is 0.
void compositeReference(const std::vector<PreviewLayer>& layers, const FrameView& frame, std::vector<float>& out);

// The same result as toDisplayPixels(compositeReference(...)): RGBA bytes, row 0 at the top,
// alpha 255, written into rgba (resized to width x height x 4). Fast: rows shared by a pool of
// worker threads started on first use; the caller waits for the whole picture.
void compositeDisplay(const std::vector<PreviewLayer>& layers, const FrameView& frame, std::vector<std::uint8_t>& rgba);

}  // namespace vlv
