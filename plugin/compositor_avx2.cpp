// The compositor's kernels with AVX2, 8 lanes: this file alone is compiled for AVX2 (no FMA, so
// every product and sum stays a separate IEEE step as in the reference), and compositor.cpp calls
// into it only on a processor that has it. See compositor_kernels.h for what may be used here.
#include <immintrin.h>

#include <cstdint>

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

}  // namespace
}  // namespace vlv

#include "plugin/compositor_kernels.h"

namespace vlv {

const compositor_detail::Kernels* compositor_detail::avx2Kernels() {
  static const Kernels table = makeKernels(std::make_integer_sequence<int, 14>{});
  return &table;
}

}  // namespace vlv
