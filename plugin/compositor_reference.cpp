// The compositing rule written out plainly, one pixel at a time: the oracle the fast path is held
// to, byte for byte. Keep it simple rather than quick; every operation and its order is the rule
// (compiled without contraction or fast-math, so the single-precision steps are exactly these).
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "plugin/compositor.h"
#include "plugin/compositor_detail.h"

namespace vlv {

namespace {

constexpr double pi = 3.14159265358979;

// NaN passes through, since both comparisons inside std::clamp are false for it.
float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

float smoothStep(float t) {
  t = clamp01(t);
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace

// d is the value built up so far and s the layer's sample. Modes built on dc work on d limited to
// 0..1; the others take d as it is, so a frame value above 1 survives them. An unknown mode
// returns d, which leaves the pixel unchanged.
float blendChannel(int mode, float d, float s) {
  const float dc = clamp01(d);
  switch (mode) {
    case 0:  // Normal
      return s;
    case 1:  // Multiply
      return d * s;
    case 2:  // Screen
      return d + s - d * s;
    case 3:  // Overlay
      return dc <= 0.5f ? 2.0f * dc * s : 1.0f - 2.0f * (1.0f - dc) * (1.0f - s);
    case 4: {  // Soft Light
      if (s <= 0.5f) return dc - (1.0f - 2.0f * s) * dc * (1.0f - dc);
      // The two curves meet at dc = 0.25, where both give 0.5, so there is no step.
      const float D = dc <= 0.25f ? ((16.0f * dc - 12.0f) * dc + 4.0f) * dc : std::sqrt(dc);
      return dc + (2.0f * s - 1.0f) * (D - dc);
    }
    case 5:  // Hard Light
      return s <= 0.5f ? 2.0f * dc * s : 1.0f - 2.0f * (1.0f - dc) * (1.0f - s);
    case 6:  // Add
      return d + s;
    case 7:  // Subtract
      return std::max(0.0f, d - s);
    case 8:  // Difference
      return std::fabs(d - s);
    case 9:  // Darken
      return std::min(s, d);
    case 10:  // Lighten
      return std::max(s, d);
    case 11:  // Color Dodge
      // Black is tested first, so it stays 0 even when s is 1; the test on s then keeps the
      // divisor above 0. With dc 0.4 and s 0.5 the result is 0.8.
      if (dc <= 0.0f) return 0.0f;
      if (s >= 1.0f) return 1.0f;
      return std::min(1.0f, dc / (1.0f - s));
    case 12:  // Color Burn
      // Mirror of Color Dodge: white stays 1 even when s is 0, and s is known to be positive
      // before the division.
      if (dc >= 1.0f) return 1.0f;
      if (s <= 0.0f) return 0.0f;
      return 1.0f - std::min(1.0f, (1.0f - dc) / s);
    default:
      return d;
  }
}

// Does the work that is the same for every pixel: a 256-entry tone table and the matrix from frame
// to texture coordinates. The frame size must be that of the frame composited later, because the
// matrix depends on it.
PreviewLayer prepareLayer(const TextureView& texture, const EffectParams& params, std::int32_t frameWidth,
                          std::int32_t frameHeight) {
  PreviewLayer layer;
  layer.texture = texture;
  layer.params = params;

  const float range = std::max(0.0001f, params.whitePoint - params.blackPoint);
  const float exponent = 1.0f / std::max(0.01f, params.gamma);
  // Contrast 0 gives slope tan(pi/4) = 1, no change; -1 gives slope 0, flat grey. The cap of 0.98
  // stays short of the pole of tan at contrast 1.
  const double contrast = std::min(0.98, std::max(-1.0, static_cast<double>(params.contrast)));
  const auto slope = static_cast<float>(std::tan((contrast + 1.0) * pi / 4.0));
  // The order is invert, levels, gamma, contrast around 0.5. With white point 0.8, gamma 2 and the
  // other defaults, byte 51 goes 0.2, 0.25, 0.5 and stays 0.5.
  for (int i = 0; i < 256; ++i) {
    float x = static_cast<float>(i) / 255.0f;
    if (params.invert) x = 1.0f - x;
    x = clamp01((x - params.blackPoint) / range);
    x = std::pow(x, exponent);
    layer.tone[static_cast<std::size_t>(i)] = clamp01((x - 0.5f) * slope + 0.5f);
  }

  const double W = frameWidth;
  const double H = frameHeight;
  const double tw = texture.width;
  const double th = texture.height;
  double sx = W / tw;
  double sy = H / th;
  // A 1000x1000 texture in a 1920x1080 frame has factors 1.92 and 1.08: fitFill uses 1.92 for both
  // and covers the frame, fitFit uses 1.08 and shows the whole texture, and any other value
  // stretches each axis by its own factor.
  if (params.fit == fitFill) {
    sx = sy = std::max(sx, sy);
  } else if (params.fit == fitFit) {
    sx = sy = std::min(sx, sy);
  }
  const double scale = std::max(0.001, static_cast<double>(params.scale));
  sx *= scale;
  sy *= scale;
  const double t = static_cast<double>(params.rotation) * pi / 180.0;
  const double fh = params.flipH ? -1.0 : 1.0;
  const double fv = params.flipV ? -1.0 : 1.0;
  // posX and posY are fractions of the frame size, measured from its centre. The product is taken
  // in single precision before widening; doing it in double could change the last bits.
  const double cx = static_cast<double>(static_cast<float>(frameWidth) * params.posX) + W / 2.0;
  const double cy = static_cast<double>(static_cast<float>(frameHeight) * params.posY) + H / 2.0;
  // Inverse mapping: c and f are chosen so that (cx, cy) lands on the texture centre. The minus in
  // e turns the vertical axis round: with a 100x100 texture and frame and default parameters, e is
  // -1 and f is 100, so frame row 0 reads v = 99.5, the last texture row.
  layer.a = fh * std::cos(t) / sx;
  layer.b = fh * std::sin(t) / sx;
  layer.c = tw / 2.0 - layer.a * cx - layer.b * cy;
  layer.d = fv * std::sin(t) / sy;
  layer.e = -fv * std::cos(t) / sy;
  layer.f = th / 2.0 - layer.d * cx - layer.e * cy;
  return layer;
}

namespace compositor_detail {

// Texel centres lie at half coordinates, hence the shift by 0.5. Coordinate 0.25 gives low -1 and
// weight 0.75; with size 4, tiling blends texels 3 and 0, while clamping uses texel 0 twice.
AxisSample axisSample(double coordinate, std::int32_t size, bool tile) {
  const double shifted = coordinate - 0.5;
  const double low = std::floor(shifted);
  AxisSample sample;
  sample.weight = static_cast<float>(shifted - low);
  if (tile) {
    // fmod is exact, so even a coordinate far beyond any integer type wraps correctly.
    double wrapped = std::fmod(low, static_cast<double>(size));
    if (wrapped < 0) wrapped += size;
    sample.i0 = static_cast<std::int32_t>(wrapped);
    sample.i1 = sample.i0 + 1 == size ? 0 : sample.i0 + 1;
  } else {
    // Without tiling the caller has already limited the coordinate to 0..size, so this cast cannot
    // overflow.
    const auto i = static_cast<std::int32_t>(low);
    sample.i0 = std::clamp(i, 0, size - 1);
    sample.i1 = std::clamp(i + 1, 0, size - 1);
  }
  return sample;
}

bool hasTexture(const TextureView& texture) {
  return texture.width > 0 && texture.height > 0 && texture.pixels != nullptr;
}

void applyLayer(const PreviewLayer& layer, std::int32_t x, std::int32_t y, float frameLuma, float rgb[3]) {
  const TextureView& texture = layer.texture;
  const EffectParams& p = layer.params;
  if (!hasTexture(texture)) return;
  const std::int32_t tw = texture.width;
  const std::int32_t th = texture.height;

  // Samples at the pixel centre. NaN must be refused separately, because it would pass the range
  // test below.
  const double u = layer.a * (x + 0.5) + layer.b * (y + 0.5) + layer.c;
  const double v = layer.d * (x + 0.5) + layer.e * (y + 0.5) + layer.f;
  if (!std::isfinite(u) || !std::isfinite(v)) return;
  if (!p.tile && (u < 0 || v < 0 || u >= tw || v >= th)) return;

  const float w = clamp01(p.softness) * 0.5f;
  float m = 1.0f;
  // Pixels darker than the threshold keep the frame. With protectShadows 0.5 and softness 0.2, w
  // is 0.1 and the ramp runs from 0.4 to 0.5, so luma 0.45 gives m = 0.5. When w is 0 or lost in
  // rounding, a hard step replaces the division by zero.
  if (p.protectShadows > 0) {
    const float ps = p.protectShadows;
    const float lo = ps - w;
    if (lo < ps) {
      m = smoothStep((frameLuma - lo) / (ps - lo));
    } else {
      m = frameLuma >= ps ? 1.0f : 0.0f;
    }
  }
  if (p.protectHighlights > 0) {
    const float lo = 1.0f - p.protectHighlights;
    const float hi = lo + w;
    float h;
    if (lo < hi) {
      h = smoothStep((frameLuma - lo) / (hi - lo));
    } else {
      h = frameLuma >= hi ? 1.0f : 0.0f;
    }
    m = m * (1.0f - h);
  }
  m = m * p.opacity;
  if (m <= 0) return;

  const AxisSample su = axisSample(u, tw, p.tile);
  const AxisSample sv = axisSample(v, th, p.tile);
  const auto texel = [&](std::int32_t i, std::int32_t j, int k) {
    const std::size_t index = (static_cast<std::size_t>(j) * static_cast<std::size_t>(tw) + static_cast<std::size_t>(i)) * 3;
    // Toning comes before interpolation; toning the interpolated value would give other results,
    // as the table is not linear in general.
    return layer.tone[texture.pixels[index + static_cast<std::size_t>(k)]];
  };
  float sample[3];
  for (int k = 0; k < 3; ++k) {
    const float p00 = texel(su.i0, sv.i0, k);
    const float p10 = texel(su.i1, sv.i0, k);
    const float p01 = texel(su.i0, sv.i1, k);
    const float p11 = texel(su.i1, sv.i1, k);
    const float top = p00 + (p10 - p00) * su.weight;
    const float bottom = p01 + (p11 - p01) * su.weight;
    sample[k] = top + (bottom - top) * sv.weight;
  }

  // Exactly 1 skips the step, so no rounding is added. 0 gives grey of the same luma.
  if (p.saturation != 1.0f) {
    const float Y = luma(sample[0], sample[1], sample[2]);
    for (float& c : sample) c = clamp01((c - Y) * p.saturation + Y);
  }
  if (p.tintAmount > 0) {
    // Luma is taken again, after the saturation step. A tintAmount of 1 replaces the colour with
    // the tint scaled by this luma.
    const float Y = luma(sample[0], sample[1], sample[2]);
    for (int k = 0; k < 3; ++k) sample[k] = sample[k] + (Y * p.tint[static_cast<std::size_t>(k)] - sample[k]) * p.tintAmount;
  }

  // Screen with 0.5 below, sample 0.4 and m 0.5 blends to 0.7 and stores 0.6.
  for (int k = 0; k < 3; ++k) rgb[k] = rgb[k] + (blendChannel(p.blend, rgb[k], sample[k]) - rgb[k]) * m;
}

}  // namespace compositor_detail

// out must not be the storage behind frame.pixels, since it is cleared before the frame is read.
// It stays empty for an invalid frame.
void compositeReference(const std::vector<PreviewLayer>& layers, const FrameView& frame, std::vector<float>& out) {
  out.clear();
  if (frame.width <= 0 || frame.height <= 0 || frame.pixels == nullptr) return;
  const auto W = static_cast<std::size_t>(frame.width);
  const auto H = static_cast<std::size_t>(frame.height);
  out.resize(W * H * 4);
  for (std::size_t y = 0; y < H; ++y) {
    for (std::size_t x = 0; x < W; ++x) {
      const float* src = frame.pixels + (y * W + x) * 4;
      float rgb[3] = {src[0], src[1], src[2]};
      // Taken once from the untouched frame, so shadow and highlight protection in later layers
      // does not depend on what earlier layers did.
      const float frameLuma = clamp01(compositor_detail::luma(rgb[0], rgb[1], rgb[2]));
      // Order matters: each layer blends onto the result of those before it.
      for (const PreviewLayer& layer : layers) {
        compositor_detail::applyLayer(layer, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), frameLuma, rgb);
      }
      float* dst = out.data() + (y * W + x) * 4;
      // Only NaN is replaced; values below 0 or above 1 are written unclamped.
      for (int k = 0; k < 3; ++k) dst[k] = std::isnan(rgb[k]) ? 0.0f : rgb[k];
      dst[3] = src[3];
    }
  }
}

}  // namespace vlv
