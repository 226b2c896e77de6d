// The fast compositor: the same bytes as compositeReference followed by toDisplayPixels, for
// every mode and parameter set.
//
// How it keeps the bytes identical: every value goes through the same IEEE single- or
// double-precision operations in the same order as the reference (vector arithmetic is exactly
// that, and these files are compiled without contraction or fast-math); branches become selects
// whose comparisons are the reference's own, so not-a-number and signed zeros take the same side;
// nothing is computed another way unless it gives the same value by construction (the frame's
// byte / 255, the wrap of a tiled texel index: see there). What changes is where and how often
// the work is done:
//   - rows are shared by the worker pool (runParallel) in bands, long ones first (guided); the
//     caller works too and waits for the whole picture;
//   - a band is worked in spans of `span` columns, each row of a span held as planes of R, G, B
//     and frame luma (the luma computed once per pixel, and only when a layer protects shadows or
//     highlights), 4 pixels at a time with SSE2 (the x86-64 baseline) or 8 with AVX2 where the
//     processor has it (compositor_avx2.cpp; both from compositor_kernels.h);
//   - with no rotation (b = d = 0) u depends on x alone and v on y alone. Texel columns and
//     weights then come from a table made once per layer, and the horizontal step of the bilinear
//     sample, which depends only on the texture row and the column, is kept per span for the two
//     texture rows in use (RowCache): the frame rows an enlarged texture row covers share it, and
//     a pixel's sample is one vertical step;
//   - rotated, each pixel's point is computed in double precision, two lanes at a time with SSE2
//     and four with AVX2; the tone table is applied to a small texture once per composite (four
//     floats per texel), so a sample is four loads instead of twelve byte and twelve table
//     look-ups, and the copy's border of one texel puts a pixel's four texels in two pairs side
//     by side, found from one offset;
//   - the frame may be read as bytes (FrameView::bytes) rather than floats.
// Rotated and tiled rows whose sample points are too large for 32-bit integers go through the
// reference's own per-pixel code, which wraps them exactly.
//
// Index: SSE2 primitives (rotated sampling among them) · plans · bands · entry points.
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "plugin/blend_modes.h"
#include "plugin/compositor.h"
#include "plugin/compositor_detail.h"
#include "plugin/worker_pool.h"

namespace vlv {
namespace {

// ---- SSE2 primitives for compositor_kernels.h

using F = __m128;
constexpr int lanes = 4;
constexpr int allLanes = 0xF;
constexpr int frameByteSlack = 2;  // pixels past a group that its 16-byte frame read reaches into

inline F splat(float v) { return _mm_set1_ps(v); }
inline F vadd(F a, F b) { return _mm_add_ps(a, b); }
inline F vsub(F a, F b) { return _mm_sub_ps(a, b); }
inline F vmul(F a, F b) { return _mm_mul_ps(a, b); }
inline F vdiv(F a, F b) { return _mm_div_ps(a, b); }
inline F vmin(F a, F b) { return _mm_min_ps(a, b); }
inline F vmax(F a, F b) { return _mm_max_ps(a, b); }
inline F vsqrt(F a) { return _mm_sqrt_ps(a); }
inline F vand(F a, F b) { return _mm_and_ps(a, b); }
inline F vandnot(F a, F b) { return _mm_andnot_ps(a, b); }
inline F vor(F a, F b) { return _mm_or_ps(a, b); }
inline F vle(F a, F b) { return _mm_cmple_ps(a, b); }
inline F vge(F a, F b) { return _mm_cmpge_ps(a, b); }
inline F vnle(F a, F b) { return _mm_cmpnle_ps(a, b); }
inline F vload(const float* p) { return _mm_load_ps(p); }
inline void vstore(float* p, F v) { _mm_store_ps(p, v); }
inline F vmask(const std::int32_t* p) { return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
inline int vmovemask(F v) { return _mm_movemask_ps(v); }

// byte / 255 without a division (see compositor_kernels.h).
inline F byteFraction(__m128i bytes) {
  const F m = vmul(_mm_cvtepi32_ps(_mm_add_epi32(_mm_slli_epi32(bytes, 8), bytes)), splat(0x1p-16f));
  const F s1 = vmul(m, splat(0x1p-16f));
  return vadd(m, vadd(s1, vmul(s1, splat(0x1p-16f))));
}

// Four pixels of RGB bytes (reading 16 bytes from src) as planes of byte / 255.
inline void loadFrameBytes(const std::uint8_t* src, float* r, float* g, float* b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i lo = _mm_unpacklo_epi8(raw, zero);
  const __m128i hi = _mm_unpackhi_epi8(raw, zero);
  const F v0 = byteFraction(_mm_unpacklo_epi16(lo, zero));  // R0 G0 B0 R1
  const F v1 = byteFraction(_mm_unpackhi_epi16(lo, zero));  // G1 B1 R2 G2
  const F v2 = byteFraction(_mm_unpacklo_epi16(hi, zero));  // B2 R3 G3 B3
  _mm_store_ps(r, _mm_shuffle_ps(v0, _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 3, 0)));
  _mm_store_ps(g, _mm_shuffle_ps(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(0, 0, 1, 1)),
                                 _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0)));
  _mm_store_ps(b, _mm_shuffle_ps(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(1, 1, 2, 2)), v2, _MM_SHUFFLE(3, 0, 2, 0)));
}

inline void loadFrameFloats(const float* src, float* r, float* g, float* b) {
  F p0 = _mm_loadu_ps(src);
  F p1 = _mm_loadu_ps(src + 4);
  F p2 = _mm_loadu_ps(src + 8);
  F p3 = _mm_loadu_ps(src + 12);
  _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
  _mm_store_ps(r, p0);
  _mm_store_ps(g, p1);
  _mm_store_ps(b, p2);
}

// Four pixels' display bytes: clamped to 0..1 (not-a-number gives 0), rounded half up, alpha 255.
inline void storeDisplay(const float* r, const float* g, const float* b, std::uint8_t* out) {
  const auto toByte = [](const float* v) {
    const F c = _mm_min_ps(_mm_max_ps(_mm_load_ps(v), _mm_setzero_ps()), splat(1.0f));
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, splat(255.0f)), splat(0.5f)));
  };
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i px = _mm_or_si128(_mm_or_si128(toByte(r), _mm_slli_epi32(toByte(g), 8)),
                                  _mm_or_si128(_mm_slli_epi32(toByte(b), 16), alpha));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), px);
}

template <int K>
inline F lane(F v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(K, K, K, K));
}

// Four pixels of one texture row from its toned texels: left + (right - left) x weight.
inline void lerpTexels(const float* toned, const std::int32_t* c0, const std::int32_t* c1, std::int32_t low,
                       const float* weight, float* r, float* g, float* b) {
  const F w = _mm_loadu_ps(weight);
  const auto at = [&](const std::int32_t* c, int k) { return _mm_loadu_ps(toned + 4 * static_cast<std::ptrdiff_t>(c[k] - low)); };
  const auto one = [&](int k, F wk) {
    const F left = at(c0, k);
    return _mm_add_ps(left, _mm_mul_ps(_mm_sub_ps(at(c1, k), left), wk));
  };
  F p0 = one(0, lane<0>(w));
  F p1 = one(1, lane<1>(w));
  F p2 = one(2, lane<2>(w));
  F p3 = one(3, lane<3>(w));
  _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
  _mm_store_ps(r, p0);
  _mm_store_ps(g, p1);
  _mm_store_ps(b, p2);
}

// Rotated: the sample points of four pixels, two lanes of doubles each, and their texels.
struct Points {
  __m128d u0, u1, v0, v1;  // pixels 0 and 1, then 2 and 3
};

inline F mask4(__m128d lo, __m128d hi) {
  return _mm_shuffle_ps(_mm_castpd_ps(lo), _mm_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
}

// The points of pixels x to x + 3 on a row (by = b (y + 0.5), ey = e (y + 0.5)); the lanes inside
// the texture (all when tiled).
template <bool Tiled>
VLV_INLINE F samplePoints(const compositor_detail::KernelPlan& p, double by, double ey, std::int32_t x, Points& out) {
  const __m128d xs = _mm_set1_pd(static_cast<double>(x));
  const __m128d xc0 = _mm_add_pd(xs, _mm_setr_pd(0.5, 1.5));
  const __m128d xc1 = _mm_add_pd(xs, _mm_setr_pd(2.5, 3.5));
  const __m128d a = _mm_set1_pd(p.a), d = _mm_set1_pd(p.d);
  const __m128d bc = _mm_set1_pd(by), ec = _mm_set1_pd(ey);
  const __m128d c = _mm_set1_pd(p.c), f = _mm_set1_pd(p.f);
  out.u0 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(a, xc0), bc), c);
  out.u1 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(a, xc1), bc), c);
  out.v0 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(d, xc0), ec), f);
  out.v1 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(d, xc1), ec), f);
  if constexpr (Tiled) {
    return _mm_castsi128_ps(_mm_set1_epi32(-1));
  } else {
    const __m128d zero = _mm_setzero_pd();
    const __m128d tw = _mm_set1_pd(p.tw), th = _mm_set1_pd(p.th);
    const auto in2 = [&](__m128d u, __m128d v) {
      return _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(u, zero), _mm_cmplt_pd(u, tw)),
                        _mm_and_pd(_mm_cmpge_pd(v, zero), _mm_cmplt_pd(v, th)));
    };
    return mask4(in2(out.u0, out.v0), in2(out.u1, out.v1));
  }
}

// floor of two doubles within the 32-bit range (others give some value, never used unclamped).
VLV_INLINE __m128d floor2(__m128d x) {
  const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(x));
  return _mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, x), _mm_set1_pd(1.0)));
}

inline __m128d clamp2(__m128d v, double hi) { return _mm_min_pd(_mm_max_pd(v, _mm_setzero_pd()), _mm_set1_pd(hi)); }

inline __m128i toInt4(__m128d lo, __m128d hi) { return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi)); }

inline F toFloat4(__m128d lo, __m128d hi) { return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)); }

// One axis of four sample points, not tiled: texel indices clamped into 0..size - 1 and weights.
VLV_INLINE void clampedAxis(__m128d c0, __m128d c1, std::int32_t size, __m128i& i0, __m128i& i1, F& weight) {
  const __m128d s0 = _mm_sub_pd(c0, _mm_set1_pd(0.5));
  const __m128d s1 = _mm_sub_pd(c1, _mm_set1_pd(0.5));
  const __m128d f0 = floor2(s0);
  const __m128d f1 = floor2(s1);
  weight = toFloat4(_mm_sub_pd(s0, f0), _mm_sub_pd(s1, f1));
  const double top = size - 1;
  const __m128d one = _mm_set1_pd(1.0);
  i0 = toInt4(clamp2(f0, top), clamp2(f1, top));
  i1 = toInt4(clamp2(_mm_add_pd(f0, one), top), clamp2(_mm_add_pd(f1, one), top));
}

// Two lanes of a tiled axis: the floor wrapped into 0..size - 1 (exact for |floor| <= 2^30). The
// quotient by the reciprocal can be one too small at an exact multiple of the size; the last
// correction catches it.
VLV_INLINE void wrap2(__m128d low, double size, double inverse, __m128d& w0, __m128d& w1) {
  const __m128d n = _mm_set1_pd(size);
  const __m128d q = floor2(_mm_mul_pd(low, _mm_set1_pd(inverse)));
  __m128d r = _mm_sub_pd(low, _mm_mul_pd(q, n));
  r = _mm_add_pd(r, _mm_and_pd(_mm_cmplt_pd(r, _mm_setzero_pd()), n));
  r = _mm_sub_pd(r, _mm_and_pd(_mm_cmpge_pd(r, n), n));
  w0 = r;
  const __m128d next = _mm_add_pd(r, _mm_set1_pd(1.0));
  w1 = _mm_andnot_pd(_mm_cmpge_pd(next, n), next);
}

VLV_INLINE void tiledAxis(__m128d c0, __m128d c1, std::int32_t size, __m128i& i0, __m128i& i1, F& weight) {
  const __m128d s0 = _mm_sub_pd(c0, _mm_set1_pd(0.5));
  const __m128d s1 = _mm_sub_pd(c1, _mm_set1_pd(0.5));
  const __m128d f0 = floor2(s0);
  const __m128d f1 = floor2(s1);
  weight = toFloat4(_mm_sub_pd(s0, f0), _mm_sub_pd(s1, f1));
  const double n = size;
  __m128d a0, a1, b0, b1;
  wrap2(f0, n, 1.0 / n, a0, a1);
  wrap2(f1, n, 1.0 / n, b0, b1);
  i0 = toInt4(a0, b0);
  i1 = toInt4(a1, b1);
}

template <bool Toned>
VLV_INLINE F texel(const compositor_detail::KernelPlan& p, std::size_t index) {
  if constexpr (Toned) {
    return _mm_loadu_ps(p.toned + 4 * index);
  } else {
    const std::uint8_t* t = p.texels + 3 * index;
    return _mm_setr_ps(p.tone[t[0]], p.tone[t[1]], p.tone[t[2]], 0.0f);
  }
}

// One pixel's bilinear sample as (R, G, B, -).
template <bool Toned>
VLV_INLINE F bilinear(const compositor_detail::KernelPlan& p, std::size_t r0, std::size_t r1, std::size_t i0,
                  std::size_t i1, F wu, F wv) {
  const F p00 = texel<Toned>(p, r0 + i0);
  const F p10 = texel<Toned>(p, r0 + i1);
  const F p01 = texel<Toned>(p, r1 + i0);
  const F p11 = texel<Toned>(p, r1 + i1);
  const F top = _mm_add_ps(p00, _mm_mul_ps(_mm_sub_ps(p10, p00), wu));
  const F bottom = _mm_add_ps(p01, _mm_mul_ps(_mm_sub_ps(p11, p01), wu));
  return _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), wv));
}

// The bilinear samples at four points, as planes of R, G and B.
template <bool Tiled, bool Toned>
VLV_INLINE void sampleTexels(const compositor_detail::KernelPlan& p, const Points& points, F& r, F& g, F& b) {
  __m128i i0, i1, j0, j1;
  F wu, wv;
  if constexpr (Tiled) {
    tiledAxis(points.u0, points.u1, p.tw, i0, i1, wu);
    tiledAxis(points.v0, points.v1, p.th, j0, j1, wv);
  } else {
    clampedAxis(points.u0, points.u1, p.tw, i0, i1, wu);
    clampedAxis(points.v0, points.v1, p.th, j0, j1, wv);
  }
  alignas(16) std::int32_t ci0[4], ci1[4], rj0[4], rj1[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ci0), i0);
  _mm_store_si128(reinterpret_cast<__m128i*>(ci1), i1);
  _mm_store_si128(reinterpret_cast<__m128i*>(rj0), j0);
  _mm_store_si128(reinterpret_cast<__m128i*>(rj1), j1);
  const auto stride = static_cast<std::size_t>(Toned ? p.tonedStride : p.tw);
  const std::size_t origin = Toned ? stride + 1 : 0;  // texel (0, 0), inside the toned copy's border
  const auto sampleLane = [&](int k, F wuk, F wvk) {
    return bilinear<Toned>(p, origin + static_cast<std::size_t>(rj0[k]) * stride,
                           origin + static_cast<std::size_t>(rj1[k]) * stride, static_cast<std::size_t>(ci0[k]),
                           static_cast<std::size_t>(ci1[k]), wuk, wvk);
  };
  F s0 = sampleLane(0, lane<0>(wu), lane<0>(wv));
  F s1 = sampleLane(1, lane<1>(wu), lane<1>(wv));
  F s2 = sampleLane(2, lane<2>(wu), lane<2>(wv));
  F s3 = sampleLane(3, lane<3>(wu), lane<3>(wv));
  _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
  r = s0;
  g = s1;
  b = s2;
}

}  // namespace
}  // namespace vlv

#include "plugin/compositor_kernels.h"

namespace vlv {

namespace {

namespace detail = compositor_detail;
using detail::Kernels;
using detail::span;
using detail::SpanFunction;

// ---- plans: one layer's tables and the kernel that applies it

std::atomic<bool> wideAllowed{true};

const Kernels& kernels() {
  static const Kernels* const wide = __builtin_cpu_supports("avx2") ? detail::avx2Kernels() : nullptr;
  return wide != nullptr && wideAllowed.load(std::memory_order_relaxed) ? *wide : detail::baselineKernels();
}

struct Plan {
  KernelPlan k;
  SpanFunction run = nullptr;
  std::vector<std::int32_t> column0;
  std::vector<std::int32_t> column1;
  std::vector<float> columnWeight;
  std::vector<std::int32_t> columnInside;
  std::vector<std::int32_t> spanLow;
  std::vector<std::int32_t> spanHigh;
};

// Texture copies with the tone table applied, kept by the calling thread between composites so
// that their pages are not faulted in again each time; one per layer. Larger copies are given
// back after the composite.
constexpr std::size_t keptScratchFloats = std::size_t{4} << 20;

std::vector<float>& tonedScratch(std::size_t layer) {
  thread_local std::vector<std::vector<float>> scratch;
  if (scratch.size() <= layer) scratch.resize(layer + 1);
  return scratch[layer];
}

void releaseLargeScratch(std::size_t layers) {
  for (std::size_t l = 0; l < layers; ++l) {
    std::vector<float>& s = tonedScratch(l);
    if (s.capacity() > keptScratchFloats) std::vector<float>().swap(s);
  }
}

// The texture's texels through the tone table into `out`, with the border KernelPlan::toned
// describes; shared by the pool.
void toneTexture(const KernelPlan& plan, std::vector<float>& out) {
  const std::int32_t tw = plan.tw;
  const std::int32_t th = plan.th;
  const auto stride = static_cast<std::size_t>(tw) + 2;
  const auto rows = static_cast<std::size_t>(th) + 2;
  if (out.size() < stride * rows * 4) out.resize(stride * rows * 4);
  // The texel index an index from -1 to size stands for.
  const auto source = [&plan](std::int32_t i, std::int32_t size) {
    if (i < 0) return plan.tile ? size - 1 : 0;
    if (i >= size) return plan.tile ? 0 : size - 1;
    return i;
  };
  const std::size_t rowsPerTask = std::max<std::size_t>(1, 16384 / stride);
  float* target = out.data();
  auto task = [&](int index) {
    const std::size_t first = static_cast<std::size_t>(index) * rowsPerTask;
    const std::size_t last = std::min(first + rowsPerTask, rows);
    for (std::size_t r = first; r < last; ++r) {
      const std::int32_t j = source(static_cast<std::int32_t>(r) - 1, th);
      const std::uint8_t* in = plan.texels + static_cast<std::size_t>(j) * static_cast<std::size_t>(tw) * 3;
      float* o = target + r * stride * 4;
      const auto put = [&](std::size_t x, std::int32_t i) {
        const std::uint8_t* t = in + 3 * static_cast<std::size_t>(i);
        float* p = o + 4 * x;
        p[0] = plan.tone[t[0]];
        p[1] = plan.tone[t[1]];
        p[2] = plan.tone[t[2]];
        p[3] = 0.0f;
      };
      put(0, source(-1, tw));
      for (std::int32_t i = 0; i < tw; ++i) put(static_cast<std::size_t>(i) + 1, i);
      put(stride - 1, source(tw, tw));
    }
  };
  runParallel(static_cast<int>((rows + rowsPerTask - 1) / rowsPerTask), task);
}

// The column tables of a layer without rotation; false when no column is inside the texture.
bool makeColumns(const PreviewLayer& layer, std::int32_t frameWidth, Plan& plan) {
  const auto padded = static_cast<std::size_t>((frameWidth + 7) & ~7);
  const bool tile = layer.params.tile;
  const std::int32_t tw = layer.texture.width;
  plan.column0.assign(padded, 0);
  plan.column1.assign(padded, 0);
  plan.columnWeight.assign(padded, 0.0f);
  plan.columnInside.assign(padded, 0);
  std::ptrdiff_t first = -1, last = -1;
  for (std::size_t x = 0; x < padded; ++x) {
    // With b = 0 the product b (y + 0.5) is a zero of b's sign on every row, as b 0.5 is.
    const std::int32_t column = std::min(static_cast<std::int32_t>(x), frameWidth - 1);
    const double u = layer.a * (column + 0.5) + layer.b * 0.5 + layer.c;
    if (!std::isfinite(u) || (!tile && (u < 0 || u >= tw))) continue;
    const detail::AxisSample s = detail::axisSample(u, tw, tile);
    plan.column0[x] = s.i0;
    plan.column1[x] = s.i1;
    plan.columnWeight[x] = s.weight;
    plan.columnInside[x] = -1;
    if (first < 0) first = static_cast<std::ptrdiff_t>(x);
    last = static_cast<std::ptrdiff_t>(x);
  }
  if (first < 0) return false;
  // Columns outside repeat the nearest inside one, so a span's texel range stays that of its
  // inside columns (u is monotonic in x: the inside columns are one run).
  for (std::size_t x = 0; x < padded; ++x) {
    if (plan.columnInside[x] != 0) continue;
    const auto from = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(x) < first ? first : last);
    plan.column0[x] = plan.column0[from];
    plan.column1[x] = plan.column1[from];
    plan.columnWeight[x] = plan.columnWeight[from];
  }
  const std::size_t spans = (padded + span - 1) / span;
  plan.spanLow.assign(spans, 0);
  plan.spanHigh.assign(spans, 0);
  for (std::size_t s = 0; s < spans; ++s) {
    const std::size_t begin = s * span;
    const std::size_t end = std::min(padded, begin + span);
    std::int32_t low = tw, high = 0;
    for (std::size_t x = begin; x < end; ++x) {
      low = std::min({low, plan.column0[x], plan.column1[x]});
      high = std::max({high, plan.column0[x], plan.column1[x]});
    }
    plan.spanLow[s] = low;
    plan.spanHigh[s] = high;
  }
  plan.k.column0 = plan.column0.data();
  plan.k.column1 = plan.column1.data();
  plan.k.columnWeight = plan.columnWeight.data();
  plan.k.columnInside = plan.columnInside.data();
  plan.k.spanLow = plan.spanLow.data();
  plan.k.spanHigh = plan.spanHigh.data();
  return true;
}

// Returns false when the layer changes no pixel.
bool makePlan(const PreviewLayer& layer, std::size_t index, std::int32_t frameWidth, std::int32_t frameHeight,
              const Kernels& kernels, Plan& plan) {
  const EffectParams& q = layer.params;
  if (!detail::hasTexture(layer.texture)) return false;
  if (q.opacity <= 0) return false;  // every coverage is then 0 or less
  KernelPlan& k = plan.k;
  k.layer = &layer;
  k.tile = q.tile;
  k.tw = layer.texture.width;
  k.th = layer.texture.height;
  k.texels = layer.texture.pixels;
  k.tone = layer.tone.data();
  k.a = layer.a;
  k.b = layer.b;
  k.c = layer.c;
  k.d = layer.d;
  k.e = layer.e;
  k.f = layer.f;

  const float w = std::clamp(q.softness, 0.0f, 1.0f) * 0.5f;
  if (q.protectShadows > 0) {
    const float ps = q.protectShadows;
    const float lo = ps - w;
    k.shadows = lo < ps ? detail::smooth : detail::step;
    k.shadowLow = lo;
    k.shadowRange = ps - lo;
    k.shadowEdge = ps;
  }
  if (q.protectHighlights > 0) {
    const float lo = 1.0f - q.protectHighlights;
    const float hi = lo + w;
    k.highlights = lo < hi ? detail::smooth : detail::step;
    k.highlightLow = lo;
    k.highlightRange = hi - lo;
    k.highlightEdge = hi;
  }
  k.opacity = q.opacity;
  k.saturate = q.saturation != 1.0f;
  k.saturation = q.saturation;
  k.tint = q.tintAmount > 0;
  k.tintAmount = q.tintAmount;
  for (std::size_t c = 0; c < 3; ++c) k.tintRgb[c] = q.tint[c];
  const int mode = q.blend >= 0 && q.blend < blendModeCount ? q.blend : blendModeCount;

  if (layer.b == 0 && layer.d == 0) {
    if (!makeColumns(layer, frameWidth, plan)) return false;
    plan.run = kernels.separable[mode];
    return true;
  }
  const std::int64_t texels = static_cast<std::int64_t>(k.tw) * k.th;
  const bool toned = texels <= static_cast<std::int64_t>(frameWidth) * frameHeight && texels <= (std::int64_t{1} << 22);
  plan.run = kernels.rotated[mode][q.tile ? 1 : 0][toned ? 1 : 0];
  if (toned) {
    std::vector<float>& copy = tonedScratch(index);
    toneTexture(k, copy);
    k.toned = copy.data();
    k.tonedStride = k.tw + 2;
  }
  return true;
}

// ---- bands

struct Job {
  const std::vector<Plan>* plans = nullptr;
  const Kernels* kernels = nullptr;
  FrameView frame;
  std::uint8_t* rgba = nullptr;
  float* values = nullptr;  // instead of rgba: the values before conversion, frame layout
  std::atomic<std::int32_t> nextRow{0};
  std::int32_t threads = 1;
  std::int32_t fewestRows = 1;
  std::size_t longestRow = 0;  // texels in the widest texture row of a layer without rotation
  bool luma = false;
};

// The planes as they are, in the frame's layout with alpha 1; not-a-number gives 0 as in the
// reference.
void storeValues(const Planes& planes, int n, float* out) {
  for (int i = 0; i < n; ++i) {
    const float v[3] = {planes.r[i], planes.g[i], planes.b[i]};
    for (int k = 0; k < 3; ++k) out[4 * i + k] = std::isnan(v[k]) ? 0.0f : v[k];
    out[4 * i + 3] = 1.0f;
  }
}

// A thread's row caches, one per layer and span, and the room their toned rows need; kept
// between bands.
std::vector<RowCache>& rowCaches(std::size_t count, std::size_t longestRow) {
  thread_local std::vector<RowCache> caches;
  thread_local std::vector<float> toned;
  if (caches.size() < count) caches.resize(count);
  if (toned.size() < 4 * (longestRow + 1)) toned.resize(4 * (longestRow + 1));
  for (RowCache& c : caches) {
    c.x0 = -1;
    c.toned = toned.data();
  }
  return caches;
}

// One band of rows, each a span of columns at a time; every span of every layer keeps its own
// texture rows, reused from one row of the band to the next.
void compositeBand(const Job& job, std::int32_t first, std::int32_t last) {
  const std::int32_t W = job.frame.width;
  const std::int32_t H = job.frame.height;
  const std::vector<Plan>& plans = *job.plans;
  const std::size_t spans = (static_cast<std::size_t>(W) + span - 1) / span;
  std::vector<RowCache>& caches = rowCaches(plans.size() * spans, job.longestRow);
  Planes planes;
  for (std::int32_t y = first; y < last; ++y) {
    for (std::int32_t x0 = 0; x0 < W; x0 += span) {
      const int n = std::min(span, W - x0);
      job.kernels->load(job.frame, y, x0, n, job.luma, planes);
      RowCache* cache = caches.data() + static_cast<std::size_t>(x0 / span);
      for (std::size_t l = 0; l < plans.size(); ++l) plans[l].run(plans[l].k, cache[l * spans], y, x0, n, planes);
      const std::size_t row = static_cast<std::size_t>(job.values ? y : H - 1 - y) * static_cast<std::size_t>(W);
      const std::size_t at = (row + static_cast<std::size_t>(x0)) * 4;
      if (job.values) {
        storeValues(planes, n, job.values + at);
      } else {
        job.kernels->store(planes, n, job.rgba + at);
      }
    }
  }
}

// Each thread takes bands from the top until none is left, each a share of the rows still to do
// (guided scheduling): the threads that start first take long bands, where texture rows are
// reused most; the ones that wake up late, or the last bands, are short, so all end together.
void compositeBands(Job& job) {
  const std::int32_t H = job.frame.height;
  for (;;) {
    std::int32_t first = job.nextRow.load(std::memory_order_relaxed);
    std::int32_t rows = 0;
    do {
      if (first >= H) return;
      rows = std::min(H - first, std::max(job.fewestRows, (H - first) / (2 * job.threads)));
    } while (!job.nextRow.compare_exchange_weak(first, first + rows, std::memory_order_relaxed));
    compositeBand(job, first, first + rows);
  }
}

bool usable(const FrameView& frame) {
  return frame.width > 0 && frame.height > 0 && (frame.pixels != nullptr || frame.bytes != nullptr);
}

std::size_t valueCount(const FrameView& frame) {
  return static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4;
}

void composite(const std::vector<PreviewLayer>& layers, const FrameView& frame, std::uint8_t* rgba, float* values) {
  const Kernels& chosen = kernels();
  std::vector<Plan> plans(layers.size());
  std::size_t used = 0;
  Job job;
  for (std::size_t l = 0; l < layers.size(); ++l) {
    if (!makePlan(layers[l], l, frame.width, frame.height, chosen, plans[used])) continue;
    if (!plans[used].column0.empty()) job.longestRow = std::max(job.longestRow, static_cast<std::size_t>(layers[l].texture.width));
    job.luma = job.luma || needsLuma(plans[used].k);
    ++used;
  }
  plans.resize(used);
  job.plans = &plans;
  job.kernels = &chosen;
  job.frame = frame;
  job.rgba = rgba;
  job.values = values;
  // A small picture is not worth waking threads for: no more of them than bands of 4,096 pixels.
  job.fewestRows = std::max(1, 4096 / frame.width);
  job.threads = std::min(parallelThreads(), (frame.height + job.fewestRows - 1) / job.fewestRows);
  auto task = [&job](int) { compositeBands(job); };
  runParallel(job.threads, task);
  releaseLargeScratch(layers.size());
}

}  // namespace

const detail::Kernels& detail::baselineKernels() {
  static const Kernels table = makeKernels(std::make_integer_sequence<int, 14>{});
  return table;
}

bool detail::allowWideKernels(bool allowed) {
  wideAllowed.store(allowed, std::memory_order_relaxed);
  return kernels().lanes > 4;
}

std::vector<std::uint8_t> frameBytes(const FrameView& frame) {
  if (frame.width <= 0 || frame.height <= 0 || frame.pixels == nullptr) return {};
  const std::size_t count = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
  std::vector<std::uint8_t> bytes(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      const float v = frame.pixels[4 * i + k];
      const float c = v > 0.0f ? std::min(v, 1.0f) : 0.0f;  // not-a-number gives 0
      bytes[3 * i + k] = static_cast<std::uint8_t>(c * 255.0f + 0.5f);
    }
  }
  return bytes;
}

void compositeDisplay(const std::vector<PreviewLayer>& layers, const FrameView& frame, std::vector<std::uint8_t>& rgba) {
  if (!usable(frame)) {
    rgba.clear();
    return;
  }
  rgba.resize(valueCount(frame));
  composite(layers, frame, rgba.data(), nullptr);
}

void detail::compositeFastValues(const std::vector<PreviewLayer>& layers, const FrameView& frame, std::vector<float>& out) {
  out.clear();
  if (!usable(frame)) return;
  out.resize(valueCount(frame));
  composite(layers, frame, nullptr, out.data());
}

}  // namespace vlv
