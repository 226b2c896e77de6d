// The fast compositor's kernels, written once for any vector width. Internal to compositor.cpp
// (SSE2, 4 lanes, the x86-64 baseline) and compositor_avx2.cpp (8 lanes, chosen at run time):
// each includes this file once, after defining in an unnamed namespace the vector type `F`, the
// constants `lanes`, `allLanes` (the movemask of all lanes) and `frameByteSlack`, and the
// primitives used below (splat, vadd, vsub, vmul, vdiv, vmin, vmax, vsqrt, vand, vandnot, vor,
// vle, vge, vnle, vload, vstore, vmask, vmovemask, loadFrameBytes, loadFrameFloats, storeDisplay,
// lerpTexels; for rotated layers the sample points of a group of pixels, `Points`, made by
// samplePoints and read by sampleTexels), so every kernel has internal linkage and is compiled
// for its own instruction set. For the same reason the kernels use no standard-library
// functions: an out-of-line copy of one, compiled for AVX2, could otherwise be the copy the
// linker keeps for the baseline code as well.
//
// A frame byte b becomes b / 255 without a division: 1 / 255 = 257 / 65535 = 257 / 2^16 x (1 +
// 2^-16 + 2^-32 + ...), so with m = 257 b / 2^16 (exact) the sum m + (m 2^-16 + m 2^-32) rounds
// to the float b / 255 itself, for each of the 256 bytes (the tests read all of them).
//
// Every primitive is the IEEE operation of the reference on each lane: vmin (a < b ? a : b) and
// vmax (a > b ? a : b) are the instructions' own rules, which give std::min, std::max and
// std::clamp's results, not-a-number and signed zeros included, for the argument orders used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "plugin/compositor.h"
#include "plugin/compositor_detail.h"

namespace vlv {
namespace {

using compositor_detail::KernelPlan;
using compositor_detail::Planes;
using compositor_detail::RowCache;

VLV_INLINE bool needsLuma(const KernelPlan& plan) {
  return plan.shadows != compositor_detail::none || plan.highlights != compositor_detail::none;
}

// ---- arithmetic, each the reference's operation on every lane

VLV_INLINE F clamp01(F v) { return vmin(splat(1.0f), vmax(splat(0.0f), v)); }  // std::clamp(v, 0, 1)

VLV_INLINE F select(F mask, F a, F b) { return vor(vand(mask, a), vandnot(mask, b)); }

VLV_INLINE F luma(F r, F g, F b) {
  return vadd(vadd(vmul(splat(0.2126f), r), vmul(splat(0.7152f), g)), vmul(splat(0.0722f), b));
}

VLV_INLINE F smoothStep(F t) {
  t = clamp01(t);
  return vmul(vmul(t, t), vsub(splat(3.0f), vmul(splat(2.0f), t)));
}

VLV_INLINE F threshold(compositor_detail::Threshold kind, F frameLuma, float low, float range, float edge) {
  if (kind == compositor_detail::smooth) return smoothStep(vdiv(vsub(frameLuma, splat(low)), splat(range)));
  return vand(vge(frameLuma, splat(edge)), splat(1.0f));
}

VLV_INLINE F coverage(const KernelPlan& p, bool frameLuma, const Planes& planes, int i) {
  if (!frameLuma) return splat(p.opacity);
  const F L = vload(planes.luma + i);
  F m = splat(1.0f);
  if (p.shadows != compositor_detail::none) m = threshold(p.shadows, L, p.shadowLow, p.shadowRange, p.shadowEdge);
  if (p.highlights != compositor_detail::none) {
    m = vmul(m, vsub(splat(1.0f), threshold(p.highlights, L, p.highlightLow, p.highlightRange, p.highlightEdge)));
  }
  return vmul(m, splat(p.opacity));
}

template <int Mode>
VLV_INLINE F blend(F d, F s) {
  const F one = splat(1.0f);
  const F two = splat(2.0f);
  const F half = splat(0.5f);
  if constexpr (Mode == 0) {  // Normal
    return s;
  } else if constexpr (Mode == 1) {  // Multiply
    return vmul(d, s);
  } else if constexpr (Mode == 2) {  // Screen
    return vsub(vadd(d, s), vmul(d, s));
  } else if constexpr (Mode == 3 || Mode == 5) {  // Overlay, Hard Light
    const F dc = clamp01(d);
    const F low = vmul(vmul(two, dc), s);
    const F high = vsub(one, vmul(vmul(two, vsub(one, dc)), vsub(one, s)));
    return select(vle(Mode == 3 ? dc : s, half), low, high);
  } else if constexpr (Mode == 4) {  // Soft Light
    const F dc = clamp01(d);
    const F low = vsub(dc, vmul(vmul(vsub(one, vmul(two, s)), dc), vsub(one, dc)));
    const F cubic = vmul(vadd(vmul(vsub(vmul(splat(16.0f), dc), splat(12.0f)), dc), splat(4.0f)), dc);
    const F D = select(vle(dc, splat(0.25f)), cubic, vsqrt(dc));
    const F high = vadd(dc, vmul(vsub(vmul(two, s), one), vsub(D, dc)));
    return select(vle(s, half), low, high);
  } else if constexpr (Mode == 6) {  // Add
    return vadd(d, s);
  } else if constexpr (Mode == 7) {  // Subtract: std::max(0, d - s)
    return vmax(vsub(d, s), splat(0.0f));
  } else if constexpr (Mode == 8) {  // Difference
    return vandnot(splat(-0.0f), vsub(d, s));
  } else if constexpr (Mode == 9) {  // Darken: std::min(s, d)
    return vmin(d, s);
  } else if constexpr (Mode == 10) {  // Lighten: std::max(s, d)
    return vmax(d, s);
  } else if constexpr (Mode == 11) {  // Color Dodge
    const F dc = clamp01(d);
    const F r = select(vge(s, one), one, vmin(vdiv(dc, vsub(one, s)), one));
    return vandnot(vle(dc, splat(0.0f)), r);
  } else if constexpr (Mode == 12) {  // Color Burn
    const F dc = clamp01(d);
    const F burnt = vsub(one, vmin(vdiv(vsub(one, dc), s), one));
    return select(vge(dc, one), one, vandnot(vle(s, splat(0.0f)), burnt));
  } else {  // an index outside 0..12
    return d;
  }
}

// After sampling: saturation, tint, blend and the coverage mix, for the lanes in `apply`.
template <int Mode>
VLV_INLINE void finish(const KernelPlan& p, F sr, F sg, F sb, F m, F apply, int bits, Planes& planes, int i) {
  if (p.saturate) {
    const F Y = luma(sr, sg, sb);
    const F s = splat(p.saturation);
    sr = clamp01(vadd(vmul(vsub(sr, Y), s), Y));
    sg = clamp01(vadd(vmul(vsub(sg, Y), s), Y));
    sb = clamp01(vadd(vmul(vsub(sb, Y), s), Y));
  }
  if (p.tint) {
    const F Y = luma(sr, sg, sb);
    const F amount = splat(p.tintAmount);
    sr = vadd(sr, vmul(vsub(vmul(Y, splat(p.tintRgb[0])), sr), amount));
    sg = vadd(sg, vmul(vsub(vmul(Y, splat(p.tintRgb[1])), sg), amount));
    sb = vadd(sb, vmul(vsub(vmul(Y, splat(p.tintRgb[2])), sb), amount));
  }
  const auto mix = [&](float* channel, F sample) {
    const F base = vload(channel);
    const F mixed = vadd(base, vmul(vsub(blend<Mode>(base, sample), base), m));
    vstore(channel, bits == allLanes ? mixed : select(apply, mixed, base));
  };
  mix(planes.r + i, sr);
  mix(planes.g + i, sg);
  mix(planes.b + i, sb);
}

// ---- without rotation: texture rows through the cache, one vertical step per pixel

// Fills a slot of the cache with texture row `row` over the span's columns (n a multiple of lanes).
void fillRow(const KernelPlan& p, RowCache& cache, int slot, std::int32_t row, std::int32_t x0, int n) {
  cache.row[slot] = row;
  const std::uint8_t* texels = p.texels + static_cast<std::size_t>(row) * static_cast<std::size_t>(p.tw) * 3;
  const float* tone = p.tone;
  const std::int32_t* c0 = p.column0 + x0;
  const std::int32_t* c1 = p.column1 + x0;
  const float* weight = p.columnWeight + x0;
  const std::int32_t low = p.spanLow[x0 / compositor_detail::span];
  const std::int32_t high = p.spanHigh[x0 / compositor_detail::span];
  float* out[3] = {cache.values[slot][0], cache.values[slot][1], cache.values[slot][2]};
  if (high - low < 2 * n) {
    // The row's texels in use, toned once each, then two four-float loads per pixel.
    float* toned = cache.toned;
    for (std::int32_t t = low; t <= high; ++t) {
      const std::uint8_t* in = texels + 3 * static_cast<std::size_t>(t);
      float* o = toned + 4 * (t - low);
      o[0] = tone[in[0]];
      o[1] = tone[in[1]];
      o[2] = tone[in[2]];
      o[3] = 0.0f;
    }
    for (int i = 0; i < n; i += lanes) {
      lerpTexels(toned, c0 + i, c1 + i, low, weight + i, out[0] + i, out[1] + i, out[2] + i);
    }
  } else {
    for (int i = 0; i < n; ++i) {
      const std::uint8_t* left = texels + 3 * static_cast<std::size_t>(c0[i]);
      const std::uint8_t* right = texels + 3 * static_cast<std::size_t>(c1[i]);
      for (int k = 0; k < 3; ++k) {
        const float l = tone[left[k]];
        out[k][i] = l + (tone[right[k]] - l) * weight[i];
      }
    }
  }
}

// The slot holding texture row `row`, filled if needed without evicting row `keep`.
VLV_INLINE int rowSlot(const KernelPlan& p, RowCache& cache, std::int32_t row, std::int32_t keep, std::int32_t x0, int n) {
  if (cache.row[0] == row) return 0;
  if (cache.row[1] == row) return 1;
  const int slot = cache.row[0] == keep ? 1 : 0;
  fillRow(p, cache, slot, row, x0, n);
  return slot;
}

template <int Mode>
void separableSpan(const KernelPlan& p, RowCache& cache, std::int32_t y, std::int32_t x0, int n, Planes& planes) {
  // With d = 0 the product d (x + 0.5) is a zero of d's sign in every column, as d 0.5 is.
  const double v = p.d * 0.5 + p.e * (y + 0.5) + p.f;
  if (!__builtin_isfinite(v) || (!p.tile && (v < 0 || v >= p.th))) return;
  const compositor_detail::AxisSample sv = compositor_detail::axisSample(v, p.th, p.tile);
  if (cache.x0 != x0) {
    cache.x0 = x0;
    cache.row[0] = cache.row[1] = -1;
  }
  const int padded = (n + lanes - 1) / lanes * lanes;
  const int s0 = rowSlot(p, cache, sv.i0, sv.i1, x0, padded);
  const int s1 = rowSlot(p, cache, sv.i1, sv.i0, x0, padded);
  const F wv = splat(sv.weight);
  const bool frameLuma = needsLuma(p);
  for (int i = 0; i < n; i += lanes) {
    const F m = coverage(p, frameLuma, planes, i);
    const F apply = vand(vmask(p.columnInside + x0 + i), vnle(m, splat(0.0f)));
    const int bits = vmovemask(apply);
    if (bits == 0) continue;
    F sample[3];
    for (int c = 0; c < 3; ++c) {
      const F top = vload(cache.values[s0][c] + i);
      sample[c] = vadd(top, vmul(vsub(vload(cache.values[s1][c] + i), top), wv));
    }
    finish<Mode>(p, sample[0], sample[1], sample[2], m, apply, bits, planes, i);
  }
}

// ---- rotated: a sample point per pixel, in double precision as the reference's

template <int Mode, bool Tiled, bool Toned>
void rotatedSpan(const KernelPlan& p, RowCache&, std::int32_t y, std::int32_t x0, int n, Planes& planes) {
  const double yc = y + 0.5;
  const auto uAt = [&](std::int32_t x) { return p.a * (x + 0.5) + p.b * yc + p.c; };
  const auto vAt = [&](std::int32_t x) { return p.d * (x + 0.5) + p.e * yc + p.f; };
  const bool frameLuma = needsLuma(p);
  if constexpr (Tiled) {
    // u and v are monotonic along the row, so the two ends bound every point between them, the
    // padding lanes of the last group included.
    const int padded = (n + lanes - 1) / lanes * lanes;
    const double ends[4] = {uAt(x0), uAt(x0 + padded - 1), vAt(x0), vAt(x0 + padded - 1)};
    for (const double e : ends) {
      if (!(__builtin_fabs(e) <= compositor_detail::wrapLimit)) {
        for (int i = 0; i < n; ++i) {
          float rgb[3] = {planes.r[i], planes.g[i], planes.b[i]};
          compositor_detail::applyLayer(*p.layer, x0 + i, y, frameLuma ? planes.luma[i] : 0.0f, rgb);
          planes.r[i] = rgb[0];
          planes.g[i] = rgb[1];
          planes.b[i] = rgb[2];
        }
        return;
      }
    }
  } else {
    // A row whose two ends lie beyond the same edge is wholly outside the texture.
    const double u0 = uAt(x0), u1 = uAt(x0 + n - 1), v0 = vAt(x0), v1 = vAt(x0 + n - 1);
    if ((u0 < 0 && u1 < 0) || (v0 < 0 && v1 < 0) || (u0 >= p.tw && u1 >= p.tw) || (v0 >= p.th && v1 >= p.th)) return;
  }
  // The same products as the reference's b (y + 0.5) and e (y + 0.5), once per row.
  const double by = p.b * yc;
  const double ey = p.e * yc;
  for (int i = 0; i < n; i += lanes) {
    Points points;
    const F inside = samplePoints<Tiled>(p, by, ey, x0 + i, points);
    const F m = coverage(p, frameLuma, planes, i);
    const F apply = vand(inside, vnle(m, splat(0.0f)));
    const int bits = vmovemask(apply);
    if (bits == 0) continue;
    F sr, sg, sb;
    sampleTexels<Tiled, Toned>(p, points, sr, sg, sb);
    finish<Mode>(p, sr, sg, sb, m, apply, bits, planes, i);
  }
}

// ---- the frame in and the display bytes out

const float* byteValues() {
  static const struct Values {
    float v[256];
    Values() {
      for (int i = 0; i < 256; ++i) v[i] = static_cast<float>(i) / 255.0f;
    }
  } values;
  return values.v;
}

void loadSpan(const FrameView& frame, std::int32_t y, std::int32_t x0, int n, bool frameLuma, Planes& planes) {
  const auto W = static_cast<std::size_t>(frame.width);
  const std::size_t first = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x0);
  int i = 0;
  if (frame.bytes != nullptr) {
    const std::uint8_t* src = frame.bytes + first * 3;
    const std::size_t total = W * static_cast<std::size_t>(frame.height);
    for (; i + lanes <= n && first + static_cast<std::size_t>(i + lanes + frameByteSlack) <= total; i += lanes) {
      loadFrameBytes(src + 3 * i, planes.r + i, planes.g + i, planes.b + i);
    }
    const float* value = byteValues();
    for (; i < n; ++i) {
      planes.r[i] = value[src[3 * i]];
      planes.g[i] = value[src[3 * i + 1]];
      planes.b[i] = value[src[3 * i + 2]];
    }
  } else {
    const float* src = frame.pixels + first * 4;
    for (; i + lanes <= n; i += lanes) loadFrameFloats(src + 4 * i, planes.r + i, planes.g + i, planes.b + i);
    for (; i < n; ++i) {
      planes.r[i] = src[4 * i];
      planes.g[i] = src[4 * i + 1];
      planes.b[i] = src[4 * i + 2];
    }
  }
  for (; i % lanes != 0; ++i) planes.r[i] = planes.g[i] = planes.b[i] = 0.0f;
  if (frameLuma) {
    for (i = 0; i < n; i += lanes) {
      vstore(planes.luma + i, clamp01(luma(vload(planes.r + i), vload(planes.g + i), vload(planes.b + i))));
    }
  }
}

// toDisplayPixels on the planes: clamped to 0..1 (not-a-number gives 0), rounded half up, alpha 255.
void storeSpan(const Planes& planes, int n, std::uint8_t* out) {
  int i = 0;
  for (; i + lanes <= n; i += lanes) storeDisplay(planes.r + i, planes.g + i, planes.b + i, out + 4 * i);
  if (i < n) {
    alignas(32) std::uint8_t last[4 * lanes];
    storeDisplay(planes.r + i, planes.g + i, planes.b + i, last);
    for (int k = 0; k < 4 * (n - i); ++k) out[4 * i + k] = last[k];
  }
}

template <int... Modes>
compositor_detail::Kernels makeKernels(std::integer_sequence<int, Modes...>) {
  compositor_detail::Kernels k{};
  k.lanes = lanes;
  ((k.separable[Modes] = &separableSpan<Modes>), ...);
  ((k.rotated[Modes][0][0] = &rotatedSpan<Modes, false, false>), ...);
  ((k.rotated[Modes][0][1] = &rotatedSpan<Modes, false, true>), ...);
  ((k.rotated[Modes][1][0] = &rotatedSpan<Modes, true, false>), ...);
  ((k.rotated[Modes][1][1] = &rotatedSpan<Modes, true, true>), ...);
  k.load = &loadSpan;
  k.store = &storeSpan;
  return k;
}

}  // namespace
}  // namespace vlv
