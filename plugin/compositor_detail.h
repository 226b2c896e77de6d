// Pieces of the compositing rule that both implementations share: the fast one builds its
// column tables with axisSample and falls back to applyLayer for rows whose sample points are too
// large for its integer arithmetic. Below them, the fast path's plan of a layer and the tables of
// its kernels, read by the kernels of every instruction set. Internal to the compositor and its
// tests.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin/compositor.h"

// For the kernels and their primitives, inlined whatever the compiler's estimate of their size.
#if defined(__GNUC__)
#define VLV_INLINE inline __attribute__((always_inline))
#else
#define VLV_INLINE inline
#endif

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

// ---- the fast path's kernels (compositor_kernels.h)

constexpr int span = 256;  // columns of a band worked together; a multiple of every lane count

// One row of a span: R, G, B and the frame's clamped luma, column x0 + i at index i.
struct Planes {
  alignas(32) float r[span];
  alignas(32) float g[span];
  alignas(32) float b[span];
  alignas(32) float luma[span];
};

// The horizontal bilinear step of two texture rows over the columns of one span:
// values[slot][channel][i] = p(i0, row) + (p(i1, row) - p(i0, row)) x weight, for column x0 + i.
struct RowCache {
  std::int32_t x0 = -1;
  std::int32_t row[2] = {-1, -1};
  alignas(32) float values[2][3][span];
  float* toned = nullptr;  // room for four floats per texel of one texture row, and one more
};

// Tiled sample points whose floor the rotated kernels wrap themselves (2^30); rows reaching
// beyond go through applyLayer, which wraps any finite point.
constexpr double wrapLimit = 1073741824.0;

enum Threshold { none = 0, smooth = 1, step = 2 };

// One layer as the kernels read it: plain values and pointers only.
struct KernelPlan {
  const PreviewLayer* layer = nullptr;
  bool tile = false;
  std::int32_t tw = 0;
  std::int32_t th = 0;
  const std::uint8_t* texels = nullptr;
  const float* tone = nullptr;
  // Rotated, small texture: the texels through the tone table, four floats each, in rows of
  // tonedStride = tw + 2 texels, th + 2 rows: a border of one texel all round holds the edge
  // repeated, or the opposite edge when tiled (what the clamp or the wrap of an index beside the
  // texture picks), so texel (i, j), from (-1, -1), has its right and lower neighbours beside it.
  const float* toned = nullptr;
  std::int32_t tonedStride = 0;
  double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;

  // Coverage: shadows below, highlights above, then opacity.
  Threshold shadows = none;
  float shadowLow = 0;
  float shadowRange = 0;
  float shadowEdge = 0;
  Threshold highlights = none;
  float highlightLow = 0;
  float highlightRange = 0;
  float highlightEdge = 0;
  float opacity = 0;

  bool saturate = false;
  float saturation = 1;
  bool tint = false;
  float tintAmount = 0;
  float tintRgb[3] = {1, 1, 1};

  // Without rotation, per frame column (padded to a multiple of 8 with the last column): the two
  // texel columns, the weight of the second and whether the column is inside the texture (all
  // ones) or not (0; such a column repeats a neighbour inside). Per span, the lowest and highest
  // texel column its columns use.
  const std::int32_t* column0 = nullptr;
  const std::int32_t* column1 = nullptr;
  const float* columnWeight = nullptr;
  const std::int32_t* columnInside = nullptr;
  const std::int32_t* spanLow = nullptr;
  const std::int32_t* spanHigh = nullptr;
};

using SpanFunction = void (*)(const KernelPlan& plan, RowCache& cache, std::int32_t y, std::int32_t x0, int n,
                              Planes& planes);

// The kernels of one instruction set. No member initialisers: an implicit constructor would be
// an inline function of both instruction sets' files.
struct Kernels {
  int lanes;
  SpanFunction separable[14];  // by blend mode; 13: an index outside 0..12
  SpanFunction rotated[14][2][2];  // by blend mode, tiled, sampling the toned copy
  // A row of the span from the frame (bytes when given, else floats) into the planes, with the
  // luma when asked; and the planes to display bytes.
  void (*load)(const FrameView& frame, std::int32_t y, std::int32_t x0, int n, bool luma, Planes& planes);
  void (*store)(const Planes& planes, int n, std::uint8_t* out);
};

const Kernels& baselineKernels();
// Compiled for AVX2: to be called only on a processor that has it.
const Kernels* avx2Kernels();

}  // namespace vlv::compositor_detail
