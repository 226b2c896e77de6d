// The compositor's kernels with AVX2, 8 lanes: this file alone is compiled for AVX2 (no FMA, so
// every product and sum stays a separate IEEE step as in the reference), and compositor.cpp calls
// into it only on a processor that has it. See compositor_kernels.h for what may be used here.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "plugin/compositor_detail.h"

namespace vlv {
namespace {

using F = __m256;
constexpr int lanes = 8;
constexpr int allLanes = 0xFF;
constexpr int frameByteSlack = 2;  // pixels past a group that its frame reads reach into

inline F splat(float v) { return _mm256_set1_ps(v); }
inline F vadd(F a, F b) { return _mm256_add_ps(a, b); }
inline F vsub(F a, F b) { return _mm256_sub_ps(a, b); }
inline F vmul(F a, F b) { return _mm256_mul_ps(a, b); }
inline F vdiv(F a, F b) { return _mm256_div_ps(a, b); }
inline F vmin(F a, F b) { return _mm256_min_ps(a, b); }
inline F vmax(F a, F b) { return _mm256_max_ps(a, b); }
inline F vsqrt(F a) { return _mm256_sqrt_ps(a); }
inline F vand(F a, F b) { return _mm256_and_ps(a, b); }
inline F vandnot(F a, F b) { return _mm256_andnot_ps(a, b); }
inline F vor(F a, F b) { return _mm256_or_ps(a, b); }
// The ordered predicates are false for not-a-number, as <=, >= are; "not less or equal" is true.
inline F vle(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
inline F vge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
inline F vnle(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NLE_UQ); }
inline F vload(const float* p) { return _mm256_load_ps(p); }
inline void vstore(float* p, F v) { _mm256_store_ps(p, v); }
inline F vmask(const std::int32_t* p) {
  return _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
inline int vmovemask(F v) { return _mm256_movemask_ps(v); }

// byte / 255 without a division (see compositor_kernels.h).
inline F byteFraction(__m256i bytes) {
  const F m = vmul(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_slli_epi32(bytes, 8), bytes)), splat(0x1p-16f));
  const F s1 = vmul(m, splat(0x1p-16f));
  return vadd(m, vadd(s1, vmul(s1, splat(0x1p-16f))));
}

// Eight pixels of RGB bytes (reading 28 bytes from src) as planes of byte / 255.
inline void loadFrameBytes(const std::uint8_t* src, float* r, float* g, float* b) {
  // Both halves in one register (pixels 0 to 3 low, 4 to 7 high), then each channel's 4 bytes
  // of each half gathered into its lowest 4 bytes.
  const __m256i raw = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(src + 12), reinterpret_cast<const __m128i*>(src));
  const auto channel = [&](char c) {
    const __m256i order = _mm256_setr_epi8(c, c + 3, c + 6, c + 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                           c, c + 3, c + 6, c + 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i picked = _mm256_shuffle_epi8(raw, order);
    const __m128i eight = _mm_unpacklo_epi32(_mm256_castsi256_si128(picked), _mm256_extracti128_si256(picked, 1));
    return byteFraction(_mm256_cvtepu8_epi32(eight));
  };
  _mm256_store_ps(r, channel(0));
  _mm256_store_ps(g, channel(1));
  _mm256_store_ps(b, channel(2));
}

inline void transposeStore(__m128 p0, __m128 p1, __m128 p2, __m128 p3, float* r, float* g, float* b) {
  _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
  _mm_store_ps(r, p0);
  _mm_store_ps(g, p1);
  _mm_store_ps(b, p2);
}

inline void loadFrameFloats(const float* src, float* r, float* g, float* b) {
  for (int half = 0; half < 2; ++half) {
    const float* s = src + 16 * half;
    transposeStore(_mm_loadu_ps(s), _mm_loadu_ps(s + 4), _mm_loadu_ps(s + 8), _mm_loadu_ps(s + 12), r + 4 * half,
                   g + 4 * half, b + 4 * half);
  }
}

// Eight pixels' display bytes: clamped to 0..1 (not-a-number gives 0), rounded half up, alpha 255.
inline void storeDisplay(const float* r, const float* g, const float* b, std::uint8_t* out) {
  const auto toByte = [](const float* v) {
    const F c = _mm256_min_ps(_mm256_max_ps(_mm256_load_ps(v), _mm256_setzero_ps()), splat(1.0f));
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c, splat(255.0f)), splat(0.5f)));
  };
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i px = _mm256_or_si256(_mm256_or_si256(toByte(r), _mm256_slli_epi32(toByte(g), 8)),
                                     _mm256_or_si256(_mm256_slli_epi32(toByte(b), 16), alpha));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), px);
}

// Eight pixels of one texture row from its toned texels: left + (right - left) x weight.
inline void lerpTexels(const float* toned, const std::int32_t* c0, const std::int32_t* c1, std::int32_t low,
                       const float* weight, float* r, float* g, float* b) {
  for (int half = 0; half < 2; ++half) {
    __m128 p[4];
    for (int k = 0; k < 4; ++k) {
      const int i = 4 * half + k;
      const __m128 left = _mm_loadu_ps(toned + 4 * static_cast<std::ptrdiff_t>(c0[i] - low));
      const __m128 right = _mm_loadu_ps(toned + 4 * static_cast<std::ptrdiff_t>(c1[i] - low));
      p[k] = _mm_add_ps(left, _mm_mul_ps(_mm_sub_ps(right, left), _mm_set1_ps(weight[i])));
    }
    transposeStore(p[0], p[1], p[2], p[3], r + 4 * half, g + 4 * half, b + 4 * half);
  }
}

// Rotated: the sample points of eight pixels, four lanes of doubles each, and their texels.
struct Points {
  __m256d u0, u1, v0, v1;  // pixels 0 to 3, then 4 to 7
};

inline __m256d splat2(double v) { return _mm256_set1_pd(v); }

// Two sets of four 64-bit lane masks (pixels 0 to 3, 4 to 7) as eight 32-bit ones.
inline F mask8(__m256d lo, __m256d hi) {
  const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  return _mm256_blend_ps(_mm256_permutevar8x32_ps(_mm256_castpd_ps(lo), even),
                         _mm256_permutevar8x32_ps(_mm256_castpd_ps(hi), even), 0xF0);
}

// The points of pixels x to x + 7 on a row (by = b (y + 0.5), ey = e (y + 0.5)); the lanes inside
// the texture (all when tiled).
template <bool Tiled>
VLV_INLINE F samplePoints(const compositor_detail::KernelPlan& p, double by, double ey, std::int32_t x, Points& out) {
  const __m256d xs = splat2(static_cast<double>(x));
  const __m256d xc0 = _mm256_add_pd(xs, _mm256_setr_pd(0.5, 1.5, 2.5, 3.5));
  const __m256d xc1 = _mm256_add_pd(xs, _mm256_setr_pd(4.5, 5.5, 6.5, 7.5));
  const __m256d a = splat2(p.a), d = splat2(p.d);
  const __m256d bc = splat2(by), ec = splat2(ey);
  const __m256d c = splat2(p.c), f = splat2(p.f);
  out.u0 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a, xc0), bc), c);
  out.u1 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a, xc1), bc), c);
  out.v0 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(d, xc0), ec), f);
  out.v1 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(d, xc1), ec), f);
  if constexpr (Tiled) {
    return _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  } else {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d tw = splat2(p.tw), th = splat2(p.th);
    const auto in4 = [&](__m256d u, __m256d v) {
      return _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(u, zero, _CMP_GE_OQ), _mm256_cmp_pd(u, tw, _CMP_LT_OQ)),
                           _mm256_and_pd(_mm256_cmp_pd(v, zero, _CMP_GE_OQ), _mm256_cmp_pd(v, th, _CMP_LT_OQ)));
    };
    return mask8(in4(out.u0, out.v0), in4(out.u1, out.v1));
  }
}

inline __m256i toInt8(__m256d lo, __m256d hi) { return _mm256_set_m128i(_mm256_cvttpd_epi32(hi), _mm256_cvttpd_epi32(lo)); }

// Along one axis: the coordinates less a half, their floors (exact, as std::floor) and the
// weights of the second texel, rounded to float as the reference does.
VLV_INLINE void floorAxis(__m256d c0, __m256d c1, __m256d& f0, __m256d& f1, F& weight) {
  const __m256d s0 = _mm256_sub_pd(c0, splat2(0.5));
  const __m256d s1 = _mm256_sub_pd(c1, splat2(0.5));
  f0 = _mm256_floor_pd(s0);
  f1 = _mm256_floor_pd(s1);
  weight = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(s1, f1)), _mm256_cvtpd_ps(_mm256_sub_pd(s0, f0)));
}

// Not tiled: texel indices clamped into 0..size - 1. A lane outside the texture may be beyond
// 32 bits, where the conversion gives INT_MIN and the clamp 0: some index, never used.
VLV_INLINE void clampedAxis(__m256d c0, __m256d c1, std::int32_t size, __m256i& i0, __m256i& i1, F& weight) {
  __m256d f0, f1;
  floorAxis(c0, c1, f0, f1, weight);
  const __m256i low = toInt8(f0, f1);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i top = _mm256_set1_epi32(size - 1);
  i0 = _mm256_min_epi32(_mm256_max_epi32(low, zero), top);
  i1 = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(low, _mm256_set1_epi32(1)), zero), top);
}

// Four lanes of a tiled axis: the floor wrapped into 0..size - 1 (exact for |floor| <= 2^30). The
// quotient by the reciprocal can be one too small at an exact multiple of the size; the last
// correction catches it.
VLV_INLINE void wrap4(__m256d low, __m256d n, __m256d inverse, __m256d& w0, __m256d& w1) {
  const __m256d q = _mm256_floor_pd(_mm256_mul_pd(low, inverse));
  __m256d r = _mm256_sub_pd(low, _mm256_mul_pd(q, n));
  r = _mm256_add_pd(r, _mm256_and_pd(_mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_LT_OQ), n));
  r = _mm256_sub_pd(r, _mm256_and_pd(_mm256_cmp_pd(r, n, _CMP_GE_OQ), n));
  w0 = r;
  const __m256d next = _mm256_add_pd(r, splat2(1.0));
  w1 = _mm256_andnot_pd(_mm256_cmp_pd(next, n, _CMP_GE_OQ), next);
}

VLV_INLINE void tiledAxis(__m256d c0, __m256d c1, std::int32_t size, __m256i& i0, __m256i& i1, F& weight) {
  __m256d f0, f1;
  floorAxis(c0, c1, f0, f1, weight);
  const double n = size;
  const __m256d nv = splat2(n);
  const __m256d inverse = splat2(1.0 / n);
  __m256d a0, a1, b0, b1;
  wrap4(f0, nv, inverse, a0, a1);
  wrap4(f1, nv, inverse, b0, b1);
  i0 = toInt8(a0, b0);
  i1 = toInt8(a1, b1);
}

// Sampling the toned copy: the first texel's index along one axis, clamped into -1..size - 1 or
// wrapped into 0..size - 1; its neighbour is the next one in the copy (see KernelPlan::toned).
template <bool Tiled>
VLV_INLINE __m256i tonedAxis(__m256d c0, __m256d c1, std::int32_t size, F& weight) {
  __m256d f0, f1;
  floorAxis(c0, c1, f0, f1, weight);
  if constexpr (Tiled) {
    const double n = size;
    const __m256d nv = splat2(n);
    const __m256d inverse = splat2(1.0 / n);
    __m256d a0, a1, b0, b1;
    wrap4(f0, nv, inverse, a0, a1);
    wrap4(f1, nv, inverse, b0, b1);
    return toInt8(a0, b0);
  } else {
    return _mm256_min_epi32(_mm256_max_epi32(toInt8(f0, f1), _mm256_set1_epi32(-1)), _mm256_set1_epi32(size - 1));
  }
}

// A texel as (R, G, B, 0) through the tone table.
VLV_INLINE __m128 texelOfBytes(const compositor_detail::KernelPlan& p, std::size_t index) {
  const std::uint8_t* t = p.texels + 3 * index;
  return _mm_setr_ps(p.tone[t[0]], p.tone[t[1]], p.tone[t[2]], 0.0f);
}

// Lane K of each half: the value of pixel K in the low half, of pixel K + 4 in the high one.
template <int K>
inline F halfLane(F v) {
  return _mm256_permute_ps(v, K * 0x55);
}

// Four pixel pairs as (R, G, B, -), pixel k in the low half and k + 4 in the high one of pair k,
// to planes of R, G and B.
inline void transposePairs(F s0, F s1, F s2, F s3, F& r, F& g, F& b) {
  const F rg01 = _mm256_unpacklo_ps(s0, s1);  // R0 R1 G0 G1 | R4 R5 G4 G5
  const F rg23 = _mm256_unpacklo_ps(s2, s3);
  const F b01 = _mm256_unpackhi_ps(s0, s1);  // B0 B1 - - | B4 B5 - -
  const F b23 = _mm256_unpackhi_ps(s2, s3);
  r = _mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(1, 0, 1, 0));
  g = _mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(3, 2, 3, 2));
  b = _mm256_shuffle_ps(b01, b23, _MM_SHUFFLE(1, 0, 1, 0));
}

// The bilinear samples at eight points, as planes of R, G and B. Pixels K and K + 4 are worked
// together, one in each half, as (R, G, B, -), then the four pairs are transposed.
template <bool Tiled, bool Toned>
VLV_INLINE void sampleTexels(const compositor_detail::KernelPlan& p, const Points& points, F& r, F& g, F& b) {
  if constexpr (Toned) {
    // Per pixel one offset, of its first texel: the three others are beside it and a row below.
    F wu, wv;
    const __m256i i = tonedAxis<Tiled>(points.u0, points.u1, p.tw, wu);
    const __m256i j = tonedAxis<Tiled>(points.v0, points.v1, p.th, wv);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i texel = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(j, one), _mm256_set1_epi32(p.tonedStride)),
                                           _mm256_add_epi32(i, one));
    alignas(32) std::int32_t offset[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(offset), _mm256_slli_epi32(texel, 2));
    const std::ptrdiff_t below = 4 * static_cast<std::ptrdiff_t>(p.tonedStride);
    const auto sample = [&](int k, F wuk, F wvk) {  // pixels k and k + 4
      const float* first = p.toned + offset[k];
      const float* second = p.toned + offset[k + 4];
      const F p00 = _mm256_loadu2_m128(second, first);
      const F p10 = _mm256_loadu2_m128(second + 4, first + 4);
      const F p01 = _mm256_loadu2_m128(second + below, first + below);
      const F p11 = _mm256_loadu2_m128(second + below + 4, first + below + 4);
      const F top = _mm256_add_ps(p00, _mm256_mul_ps(_mm256_sub_ps(p10, p00), wuk));
      const F bottom = _mm256_add_ps(p01, _mm256_mul_ps(_mm256_sub_ps(p11, p01), wuk));
      return _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), wvk));
    };
    transposePairs(sample(0, halfLane<0>(wu), halfLane<0>(wv)), sample(1, halfLane<1>(wu), halfLane<1>(wv)),
                   sample(2, halfLane<2>(wu), halfLane<2>(wv)), sample(3, halfLane<3>(wu), halfLane<3>(wv)), r, g, b);
    return;
  }
  __m256i i0, i1, j0, j1;
  F wu, wv;
  if constexpr (Tiled) {
    tiledAxis(points.u0, points.u1, p.tw, i0, i1, wu);
    tiledAxis(points.v0, points.v1, p.th, j0, j1, wv);
  } else {
    clampedAxis(points.u0, points.u1, p.tw, i0, i1, wu);
    clampedAxis(points.v0, points.v1, p.th, j0, j1, wv);
  }
  // The texture's bytes: the four corners through the tone table, for pixels k and k + 4.
  alignas(32) std::int32_t column[2][8], row[2][8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(column[0]), i0);
  _mm256_store_si256(reinterpret_cast<__m256i*>(column[1]), i1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(row[0]), j0);
  _mm256_store_si256(reinterpret_cast<__m256i*>(row[1]), j1);
  const auto tw = static_cast<std::size_t>(p.tw);
  const auto pair = [&](int c, int j, int k) {
    const auto at = [&](int lane) {
      return texelOfBytes(p, static_cast<std::size_t>(row[j][lane]) * tw + static_cast<std::size_t>(column[c][lane]));
    };
    return _mm256_set_m128(at(k + 4), at(k));
  };
  const auto sample = [&](int k, F wuk, F wvk) {
    const F p00 = pair(0, 0, k);
    const F p10 = pair(1, 0, k);
    const F p01 = pair(0, 1, k);
    const F p11 = pair(1, 1, k);
    const F top = _mm256_add_ps(p00, _mm256_mul_ps(_mm256_sub_ps(p10, p00), wuk));
    const F bottom = _mm256_add_ps(p01, _mm256_mul_ps(_mm256_sub_ps(p11, p01), wuk));
    return _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), wvk));
  };
  transposePairs(sample(0, halfLane<0>(wu), halfLane<0>(wv)), sample(1, halfLane<1>(wu), halfLane<1>(wv)),
                 sample(2, halfLane<2>(wu), halfLane<2>(wv)), sample(3, halfLane<3>(wu), halfLane<3>(wv)), r, g, b);
}

}  // namespace
}  // namespace vlv

#include "plugin/compositor_kernels.h"

namespace vlv {

const compositor_detail::Kernels* compositor_detail::avx2Kernels() {
  static const Kernels table = makeKernels(std::make_integer_sequence<int, 14>{});
  return &table;
}

}  // namespace vlv
