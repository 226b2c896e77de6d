// Pieces of the compositing rule that both implementations share: the fast one builds its
// column tables with axisSample and falls back to applyLayer for rows whose sample points are too
// large for its integer arithmetic. Internal to the compositor and its tests.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin/compositor.h"

namespace vlv::compositor_detail {

// The two texel indices and the weight of the second along one texture axis, for a finite sample
// coordinate. Tiled: both wrap into 0..size - 1, exactly for any finite coordinate. Not tiled:
// both are clamped to 0..size - 1; the coordinate must be inside 0..size.
struct AxisSample {
  std::int32_t i0 = 0;
  std::int32_t i1 = 0;
  float weight = 0;
};
AxisSample axisSample(double coordinate, std::int32_t size, bool tile);

inline float luma(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

bool hasTexture(const TextureView& texture);

// One layer over one frame pixel (x, y): rgb is the base so far and is updated in place;
// frameLuma is the frame pixel's own luma clamped to 0..1.
void applyLayer(const PreviewLayer& layer, std::int32_t x, std::int32_t y, float frameLuma, float rgb[3]);

// For tests: lets the fast path use its AVX2 kernels where the processor has them (the default),
// or keeps it to the baseline SSE2 ones. True when AVX2 kernels are in use afterwards.
bool allowWideKernels(bool allowed);

// The fast path's values before their conversion to bytes, in compositeReference's layout with
// alpha 1: for tests, which hold them to the reference's value for value.
void compositeFastValues(const std::vector<PreviewLayer>& layers, const FrameView& frame, std::vector<float>& out);

}  // namespace vlv::compositor_detail
