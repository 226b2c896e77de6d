// The compositor: the reference against fixed pixels and the rule's own cases, and the fast path
// against the reference, byte for byte, over a seeded sweep (threaded for the larger pictures).
#include "plugin/compositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/compositor_detail.h"
#include "plugin/texture.h"
#include "plugin/worker_pool.h"

namespace {

using vlv::EffectParams;
using vlv::FrameView;
using vlv::PreviewLayer;
using Bytes = std::vector<std::uint8_t>;

// A frame as the session holds it (floats of byte / 255, alpha 1) with its bytes; or, with
// `floatsOnly`, floats of any value and no bytes.
struct Frame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  Bytes rgb;
  std::vector<float> rgba;
  bool floatsOnly = false;

  FrameView view(bool withBytes = true) const {
    return {width, height, rgba.data(), withBytes && !floatsOnly ? rgb.data() : nullptr};
  }
};

Frame frameOfBytes(std::int32_t width, std::int32_t height, Bytes rgb) {
  Frame f;
  f.width = width;
  f.height = height;
  f.rgb = std::move(rgb);
  f.rgba.assign(static_cast<std::size_t>(width * height) * 4, 1.0f);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width * height); ++i) {
    for (std::size_t k = 0; k < 3; ++k) f.rgba[4 * i + k] = static_cast<float>(f.rgb[3 * i + k]) / 255.0f;
  }
  return f;
}

// Pixels given as R, G, B floats, left to right from row 0 (the bottom).
Frame frameOfFloats(std::int32_t width, std::int32_t height, const std::vector<float>& rgb) {
  Frame f;
  f.width = width;
  f.height = height;
  f.floatsOnly = true;
  f.rgba.assign(static_cast<std::size_t>(width * height) * 4, 1.0f);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width * height); ++i) {
    for (std::size_t k = 0; k < 3; ++k) f.rgba[4 * i + k] = rgb[3 * i + k];
  }
  return f;
}

Frame greyFloats(const std::vector<float>& values) {
  std::vector<float> rgb;
  for (const float v : values) rgb.insert(rgb.end(), {v, v, v});
  return frameOfFloats(static_cast<std::int32_t>(values.size()), 1, rgb);
}

struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  Bytes rgb;
  vlv::TextureView view() const { return {width, height, rgb.data()}; }
  const std::uint8_t* texel(std::int32_t i, std::int32_t j) const {
    return &rgb[static_cast<std::size_t>((j * width + i) * 3)];
  }
};

EffectParams plain(int mode = 0, int fit = vlv::fitStretch) {
  EffectParams p;
  p.blend = mode;
  p.fit = fit;
  p.opacity = 1.0f;
  return p;
}

std::vector<float> referenceFloats(const std::vector<PreviewLayer>& layers, const Frame& frame) {
  std::vector<float> out;
  vlv::compositeReference(layers, frame.view(), out);
  return out;
}

Bytes fastDisplay(const std::vector<PreviewLayer>& layers, const Frame& frame, bool withBytes) {
  Bytes rgba = {1, 2, 3};  // a reused buffer of another size
  vlv::compositeDisplay(layers, frame.view(withBytes), rgba);
  return rgba;
}

// Empty when equal; else where the two pictures first differ.
std::string difference(const Bytes& expected, const Bytes& actual, std::int32_t width) {
  if (expected.size() != actual.size()) {
    return "sizes " + std::to_string(expected.size()) + " and " + std::to_string(actual.size());
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != actual[i]) {
      const std::size_t pixel = i / 4;
      std::ostringstream text;
      text << "pixel (" << pixel % static_cast<std::size_t>(width) << ", display row "
           << pixel / static_cast<std::size_t>(width) << ") channel " << i % 4 << ": reference "
           << int{expected[i]} << ", fast " << int{actual[i]};
      return text.str();
    }
  }
  return {};
}

// Empty when the fast path's values before conversion are the reference's, value for value (so
// even a difference too small to change a byte shows).
std::string valueDifference(const std::vector<PreviewLayer>& layers, const Frame& frame,
                            const std::vector<float>& reference) {
  std::vector<float> fast;
  vlv::compositor_detail::compositeFastValues(layers, frame.view(), fast);
  if (fast.size() != reference.size()) return "sizes differ";
  for (std::size_t i = 0; i < reference.size(); ++i) {
    if (i % 4 != 3 && !(fast[i] == reference[i])) {
      std::ostringstream text;
      text.precision(9);
      text << "value " << i % 4 << " of pixel " << i / 4 << " (row " << i / 4 / static_cast<std::size_t>(frame.width)
           << " from the bottom): reference " << reference[i] << ", fast " << fast[i];
      return text.str();
    }
  }
  return {};
}

// The reference's display bytes, after checking that the fast path gives the same from the
// frame's bytes and from its floats, and the same values before conversion, with its AVX2
// kernels (where this processor has them) and with the baseline ones.
Bytes displayOfBoth(const std::vector<PreviewLayer>& layers, const Frame& frame, const std::string& context = {}) {
  const std::vector<float> values = referenceFloats(layers, frame);
  const Bytes reference = vlv::toDisplayPixels(values, frame.width, frame.height);
  for (const bool wide : {true, false}) {
    if (!vlv::compositor_detail::allowWideKernels(wide) && wide) continue;
    const std::string where = context + (wide ? " (AVX2)" : " (SSE2)");
    EXPECT_EQ(valueDifference(layers, frame, values), "") << where;
    EXPECT_EQ(difference(reference, fastDisplay(layers, frame, true), frame.width), "") << where;
    if (!frame.floatsOnly) {
      EXPECT_EQ(difference(reference, fastDisplay(layers, frame, false), frame.width), "") << where << ", floats";
    }
  }
  vlv::compositor_detail::allowWideKernels(true);
  return reference;
}

const std::uint8_t* displayPixel(const Bytes& rgba, std::int32_t width, std::int32_t x, std::int32_t row) {
  return &rgba[static_cast<std::size_t>((row * width + x) * 4)];
}

// ---- the blend table and fixed pixels

TEST(BlendChannel, EveryModeIncludingBasesOutsideZeroToOne) {
  struct Case {
    int mode;
    float d, s, expected;
  };
  const Case cases[] = {
      {0, 0.3f, 0.6f, 0.6f},        {0, 1.5f, -0.5f, -0.5f},
      {1, 0.5f, 0.5f, 0.25f},       {1, 2.0f, 0.75f, 1.5f},
      {2, 0.5f, 0.5f, 0.75f},       {2, 1.5f, 0.5f, 1.25f},
      {3, 0.25f, 0.5f, 0.25f},      {3, 0.75f, 0.5f, 0.75f},      {3, 1.5f, 0.25f, 1.0f},  {3, -0.5f, 0.75f, 0.0f},
      {4, 0.25f, 0.25f, 0.15625f},  {4, 0.25f, 0.75f, 0.375f},    {4, 0.64f, 0.75f, 0.72f}, {4, 2.0f, 0.25f, 1.0f},
      {4, -1.0f, 0.75f, 0.0f},
      // dc = 0.1 inside the cubic's range: D = ((1.6 - 12) 0.1 + 4) 0.1 = 0.296, 0.1 + 0.5 (0.296 - 0.1).
      {4, 0.1f, 0.75f, 0.198f},
      {5, 0.5f, 0.25f, 0.25f},      {5, 0.5f, 0.75f, 0.75f},      {5, 1.5f, 0.25f, 0.5f},  {5, -0.5f, 0.75f, 0.5f},
      {6, 0.75f, 0.5f, 1.25f},      {6, -0.25f, 0.5f, 0.25f},
      {7, 0.25f, 0.5f, 0.0f},       {7, 0.75f, 0.25f, 0.5f},      {7, 1.5f, 0.25f, 1.25f},
      {8, 0.25f, 0.75f, 0.5f},      {8, 1.5f, 0.25f, 1.25f},
      {9, 0.25f, 0.75f, 0.25f},     {9, 1.5f, 0.75f, 0.75f},
      {10, 0.25f, 0.75f, 0.75f},    {10, 1.5f, 0.75f, 1.5f},
      {11, 0.0f, 0.5f, 0.0f},       {11, 0.5f, 1.0f, 1.0f},       {11, 0.25f, 0.5f, 0.5f}, {11, 0.75f, 0.5f, 1.0f},
      {11, -1.0f, 0.5f, 0.0f},      {11, 2.0f, 0.25f, 1.0f},
      {12, 1.0f, 0.0f, 1.0f},       {12, 0.5f, 0.0f, 0.0f},       {12, 0.75f, 0.5f, 0.5f}, {12, 0.25f, 0.5f, 0.0f},
      {12, 2.0f, 0.0f, 1.0f},       {12, -1.0f, 0.75f, 0.0f},
      {13, 1.7f, 0.2f, 1.7f},       {-1, 0.4f, 0.9f, 0.4f},       {99, -0.3f, 0.9f, -0.3f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(vlv::blendChannel(c.mode, c.d, c.s), c.expected, 1e-6)
        << vlv::blendChannel(c.mode, c.d, c.s) << ": mode " << c.mode << ", d " << c.d << ", s " << c.s;
  }
}

// Two frame pixels with channels below, inside and above 0..1, under a one-texel texture of
// (0.2, 0.8, 1.0) at opacity 0.5: each channel becomes d + (blend(d, s) - d) / 2.
TEST(Reference, FixedPixelsForEveryMode) {
  const Frame frame = frameOfFloats(2, 1, {-0.25f, 0.6f, 1.5f, 0.2f, 0.9f, 0.45f});
  const Picture texel{1, 1, {51, 204, 255}};
  struct Case {
    int mode;
    float expected[6];
  };
  const Case cases[] = {
      {0, {-0.025f, 0.7f, 1.25f, 0.2f, 0.85f, 0.725f}},
      {1, {-0.15f, 0.54f, 1.5f, 0.12f, 0.81f, 0.45f}},
      {2, {-0.125f, 0.76f, 1.25f, 0.28f, 0.94f, 0.725f}},
      {3, {-0.125f, 0.72f, 1.25f, 0.14f, 0.93f, 0.675f}},
      {4, {-0.125f, 0.652379f, 1.25f, 0.152f, 0.914605f, 0.56041f}},
      {5, {-0.125f, 0.72f, 1.25f, 0.14f, 0.93f, 0.725f}},
      {6, {-0.15f, 1.0f, 2.0f, 0.3f, 1.3f, 0.95f}},
      {7, {-0.125f, 0.3f, 1.0f, 0.1f, 0.5f, 0.225f}},
      {8, {0.1f, 0.4f, 1.0f, 0.1f, 0.5f, 0.5f}},
      {9, {-0.25f, 0.6f, 1.25f, 0.2f, 0.85f, 0.45f}},
      {10, {-0.025f, 0.7f, 1.5f, 0.2f, 0.9f, 0.725f}},
      {11, {-0.125f, 0.8f, 1.25f, 0.225f, 0.95f, 0.725f}},
      {12, {-0.125f, 0.55f, 1.25f, 0.1f, 0.8875f, 0.45f}},
      {13, {-0.25f, 0.6f, 1.5f, 0.2f, 0.9f, 0.45f}},
      {-1, {-0.25f, 0.6f, 1.5f, 0.2f, 0.9f, 0.45f}},
  };
  for (const Case& c : cases) {
    EffectParams p = plain(c.mode);
    p.opacity = 0.5f;
    const std::vector<PreviewLayer> layers = {vlv::prepareLayer(texel.view(), p, frame.width, frame.height)};
    const std::vector<float> out = referenceFloats(layers, frame);
    ASSERT_EQ(out.size(), 8u);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_NEAR(out[i / 3 * 4 + i % 3], c.expected[i], 2e-6) << "mode " << c.mode << ", value " << i;
    }
    EXPECT_EQ(out[3], 1.0f) << "the frame's alpha";
    displayOfBoth(layers, frame, "mode " + std::to_string(c.mode));
  }
}

TEST(Reference, AddAboveOneBeforeConversionEndsAs255) {
  const Frame frame = frameOfBytes(1, 1, {230, 230, 230});
  const Picture texel{1, 1, {200, 200, 200}};
  const std::vector<PreviewLayer> layers = {vlv::prepareLayer(texel.view(), plain(6), 1, 1)};
  EXPECT_GT(referenceFloats(layers, frame)[0], 1.5f);
  const Bytes rgba = displayOfBoth(layers, frame);
  EXPECT_EQ(rgba, (Bytes{255, 255, 255, 255}));
}

// ---- the rule's cases

TEST(Reference, OpacityZeroGivesTheFrame) {
  std::mt19937 random(7);
  Bytes rgb(13 * 9 * 3);
  for (auto& b : rgb) b = static_cast<std::uint8_t>(random());
  const Frame frame = frameOfBytes(13, 9, rgb);
  Picture texture{5, 4, Bytes(5 * 4 * 3, 240)};
  const Bytes unchanged = vlv::toDisplayPixels(frame.rgba, frame.width, frame.height);
  for (const int mode : {0, 2, 6, 12}) {
    EffectParams p = plain(mode, vlv::fitFill);
    p.opacity = 0.0f;
    p.protectShadows = 0.3f;
    EXPECT_EQ(displayOfBoth({vlv::prepareLayer(texture.view(), p, 13, 9)}, frame), unchanged) << mode;
  }
}

TEST(Reference, FitBandsKeepTheFrameUnlessTiled) {
  // 9 x 2 frame, 3 x 2 texture: Fit covers columns 3 to 5; texture column (x - 3) mod 3 when tiled.
  // Three columns, so that wrapping index -1 (to 2) and mirroring it (to 0 or 1) differ.
  const Frame frame = frameOfBytes(9, 2, Bytes(9 * 2 * 3, 100));
  const Picture texture{3, 2, {70, 80, 90, 110, 120, 130, 10, 20, 30, 150, 160, 170, 190, 200, 210, 40, 50, 60}};
  for (const bool tile : {false, true}) {
    EffectParams p = plain(0, vlv::fitFit);
    p.tile = tile;
    const Bytes rgba = displayOfBoth({vlv::prepareLayer(texture.view(), p, 9, 2)}, frame);
    for (std::int32_t row = 0; row < 2; ++row) {
      for (std::int32_t x = 0; x < 9; ++x) {
        const std::uint8_t* got = displayPixel(rgba, 9, x, row);
        const bool covered = tile || (x >= 3 && x <= 5);
        const std::uint8_t* want = covered ? texture.texel(((x - 3) % 3 + 3) % 3, row) : frame.rgb.data();
        EXPECT_EQ(Bytes(got, got + 3), Bytes(want, want + 3)) << "tile " << tile << ", x " << x << ", row " << row;
      }
    }
  }
}

TEST(Reference, ShadowProtection) {
  const Picture white{1, 1, {255, 255, 255}};
  struct Case {
    float softness;
    float luma;
    float expected;  // the output channel under a white texture in Normal at opacity 1
  };
  const Case cases[] = {
      {0.0f, 0.1f, 0.1f},   {0.0f, 0.29f, 0.29f}, {0.0f, 0.31f, 1.0f},   {0.0f, 0.6f, 1.0f},
      {0.2f, 0.15f, 0.15f}, {0.2f, 0.19f, 0.19f},  {0.2f, 0.22f, 0.30112f}, {0.2f, 0.25f, 0.625f},
      {0.2f, 0.28f, 0.92512f}, {0.2f, 0.31f, 1.0f},
  };
  for (const Case& c : cases) {
    EffectParams p = plain();
    p.protectShadows = 0.3f;
    p.softness = c.softness;
    const Frame frame = greyFloats({c.luma});
    const std::vector<PreviewLayer> layers = {vlv::prepareLayer(white.view(), p, 1, 1)};
    const float out = referenceFloats(layers, frame)[0];
    if (c.expected == c.luma) {
      EXPECT_EQ(out, c.luma) << "kept exactly: softness " << c.softness << ", luma " << c.luma;
    } else {
      EXPECT_NEAR(out, c.expected, 1e-4) << "softness " << c.softness << ", luma " << c.luma;
    }
    displayOfBoth(layers, frame);
  }
}

TEST(Reference, HighlightProtection) {
  const Picture black{1, 1, {0, 0, 0}};
  EffectParams p = plain();
  p.protectHighlights = 0.2f;
  p.softness = 0.2f;
  // Full coverage up to luma 0.8, none from 0.9: under black the output is luma x (1 - coverage).
  const std::vector<float> lumas = {0.5f, 0.8f, 0.825f, 0.85f, 0.875f, 0.9f, 0.95f};
  const std::vector<float> expected = {0.0f, 0.0f, 0.12890625f, 0.425f, 0.73828125f, 0.9f, 0.95f};
  const Frame frame = greyFloats(lumas);
  const std::vector<PreviewLayer> layers = {vlv::prepareLayer(black.view(), p, frame.width, 1)};
  const std::vector<float> out = referenceFloats(layers, frame);
  for (std::size_t i = 0; i < lumas.size(); ++i) EXPECT_NEAR(out[4 * i], expected[i], 1e-4) << "luma " << lumas[i];
  displayOfBoth(layers, frame);
}

TEST(Reference, ToneTable) {
  EffectParams p;
  p.invert = true;
  const PreviewLayer inverted = vlv::prepareLayer({}, p, 1, 1);
  for (int i = 0; i < 256; ++i) {
    EXPECT_NEAR(inverted.tone[static_cast<std::size_t>(i)], 1.0f - static_cast<float>(i) / 255.0f, 1e-6) << i;
  }
  EffectParams flat;
  flat.contrast = -1.0f;
  EXPECT_EQ(vlv::prepareLayer({}, flat, 1, 1).tone[17], 0.5f) << "contrast -1 is flat mid grey";
  EffectParams levels;
  levels.blackPoint = 0.2f;
  levels.whitePoint = 0.6f;
  const PreviewLayer l = vlv::prepareLayer({}, levels, 1, 1);
  EXPECT_EQ(l.tone[40], 0.0f);
  EXPECT_NEAR(l.tone[102], 0.5f, 1e-6);
  EXPECT_EQ(l.tone[200], 1.0f);
}

// A 4 x 4 texture of distinct texels over a 4 x 4 frame, stretched: texel (i, j) lands on display
// pixel (x, row) as each case says.
TEST(Reference, RotationAndFlips) {
  Picture texture{4, 4, {}};
  for (int i = 0; i < 48; ++i) texture.rgb.push_back(static_cast<std::uint8_t>(64 + 4 * i));
  const Frame frame = frameOfBytes(4, 4, Bytes(48, 0));
  struct Case {
    const char* name;
    float rotation;
    bool flipH, flipV;
    int (*column)(int x, int row);
    int (*textureRow)(int x, int row);
  };
  const Case cases[] = {
      {"upright", 0, false, false, [](int x, int) { return x; }, [](int, int row) { return row; }},
      {"flipH", 0, true, false, [](int x, int) { return 3 - x; }, [](int, int row) { return row; }},
      {"flipV", 0, false, true, [](int x, int) { return x; }, [](int, int row) { return 3 - row; }},
      // A texture column becomes a frame row: frame row y (from the bottom) shows texture column y.
      {"rotation 90", 90, false, false, [](int, int row) { return 3 - row; }, [](int x, int) { return x; }},
      {"rotation 180", 180, false, false, [](int x, int) { return 3 - x; }, [](int, int row) { return 3 - row; }},
  };
  for (const Case& c : cases) {
    EffectParams p = plain();
    p.rotation = c.rotation;
    p.flipH = c.flipH;
    p.flipV = c.flipV;
    const Bytes rgba = displayOfBoth({vlv::prepareLayer(texture.view(), p, 4, 4)}, frame, c.name);
    for (int row = 0; row < 4; ++row) {
      for (int x = 0; x < 4; ++x) {
        const std::uint8_t* got = displayPixel(rgba, 4, x, row);
        const std::uint8_t* want = texture.texel(c.column(x, row), c.textureRow(x, row));
        EXPECT_EQ(Bytes(got, got + 3), Bytes(want, want + 3)) << c.name << ": x " << x << ", row " << row;
      }
    }
  }
}

// Positions and scales are only clamped to the float range: sample points can overflow to
// infinity or not-a-number. Such a point is outside the texture, tiled or not, and every result
// stays a number the conversion to bytes can take.
TEST(Reference, NonFiniteInputsStayDefined) {
  std::mt19937 random(11);
  Bytes rgb(9 * 5 * 3);
  for (auto& b : rgb) b = static_cast<std::uint8_t>(random());
  const Frame frame = frameOfBytes(9, 5, rgb);
  Picture texture{4, 3, {}};
  for (int i = 0; i < 36; ++i) texture.rgb.push_back(static_cast<std::uint8_t>(random()));
  const Bytes unchanged = vlv::toDisplayPixels(frame.rgba, frame.width, frame.height);

  struct Case {
    const char* name;
    void (*set)(EffectParams&);
    bool keepsFrame;
  };
  const Case cases[] = {
      {"posX FLT_MAX", [](EffectParams& p) { p.posX = FLT_MAX; }, true},
      {"posY -FLT_MAX", [](EffectParams& p) { p.posY = -FLT_MAX; }, true},
      {"posX FLT_MAX rotated", [](EffectParams& p) { p.posX = FLT_MAX; p.rotation = 30; }, true},
      {"posX infinite", [](EffectParams& p) { p.posX = std::numeric_limits<float>::infinity(); }, true},
      {"rotation not a number", [](EffectParams& p) { p.rotation = std::numeric_limits<float>::quiet_NaN(); }, true},
      {"rotation FLT_MAX", [](EffectParams& p) { p.rotation = FLT_MAX; }, false},
      {"scale FLT_MAX", [](EffectParams& p) { p.scale = FLT_MAX; }, false},
      {"scale -FLT_MAX", [](EffectParams& p) { p.scale = -FLT_MAX; }, false},
      {"posX 1e30", [](EffectParams& p) { p.posX = 1e30f; }, false},
      {"posX 1e7 rotated", [](EffectParams& p) { p.posX = 1e7f; p.rotation = 30; }, false},
      {"posX 1e9 rotated", [](EffectParams& p) { p.posX = 1e9f; p.rotation = 30; }, false},
      {"posY -1e30 rotated", [](EffectParams& p) { p.posY = -1e30f; p.rotation = -60; }, false},
      {"black point not a number", [](EffectParams& p) { p.blackPoint = std::numeric_limits<float>::quiet_NaN(); }, false},
      {"tint FLT_MAX", [](EffectParams& p) { p.tint = {FLT_MAX, -FLT_MAX, FLT_MAX}; p.tintAmount = FLT_MAX; }, false},
      {"opacity FLT_MAX", [](EffectParams& p) { p.opacity = FLT_MAX; }, false},
      {"opacity not a number", [](EffectParams& p) { p.opacity = std::numeric_limits<float>::quiet_NaN(); }, false},
      {"levels FLT_MAX", [](EffectParams& p) { p.blackPoint = -FLT_MAX; p.whitePoint = FLT_MAX; p.gamma = FLT_MAX; p.contrast = FLT_MAX; }, false},
      {"levels reversed", [](EffectParams& p) { p.blackPoint = FLT_MAX; p.whitePoint = -FLT_MAX; p.gamma = -FLT_MAX; p.contrast = -FLT_MAX; }, false},
      {"protection FLT_MAX", [](EffectParams& p) { p.protectShadows = FLT_MAX; p.protectHighlights = FLT_MAX; p.softness = FLT_MAX; }, false},
      {"saturation FLT_MAX", [](EffectParams& p) { p.saturation = FLT_MAX; }, false},
      {"softness not a number", [](EffectParams& p) { p.protectShadows = 0.5f; p.protectHighlights = 0.3f; p.softness = std::numeric_limits<float>::quiet_NaN(); }, false},
  };
  for (const Case& c : cases) {
    for (const bool tile : {false, true}) {
      for (int mode = 0; mode <= 13; ++mode) {
        EffectParams p = plain(mode, vlv::fitFill);
        p.tile = tile;
        p.rotation = mode % 2 == 0 ? 0.0f : 30.0f;  // both forms of the mapping; a case may set its own
        c.set(p);
        // Two layers, so a second one meets whatever the first left.
        const std::vector<PreviewLayer> layers = {vlv::prepareLayer(texture.view(), p, 9, 5),
                                                  vlv::prepareLayer(texture.view(), p, 9, 5)};
        const std::string context = std::string(c.name) + (tile ? ", tiled" : "") + ", mode " + std::to_string(mode);
        for (const float v : referenceFloats(layers, frame)) ASSERT_FALSE(std::isnan(v)) << context;
        const Bytes rgba = displayOfBoth(layers, frame, context);
        if (c.keepsFrame) {
          EXPECT_EQ(rgba, unchanged) << context;
        }
      }
    }
  }
}

// Sample points fall on exact multiples of a width whose reciprocal is inexact (49), rotated or
// not: tiled, the wrap must still give texel column 0 there, never 49; not tiled, a point on the
// far edge is outside.
TEST(Fast, SamplePointsOnMultiplesOfTheWidth) {
  const Picture texture{49, 3, Bytes(49 * 3 * 3, 0)};
  Picture striped = texture;
  for (std::int32_t j = 0; j < 3; ++j) striped.rgb[static_cast<std::size_t>(j * 49 * 3)] = 255;
  const Frame frame = frameOfBytes(98, 8, Bytes(98 * 8 * 3, 128));
  for (const float rotation : {0.0f, 360.0f, -360.0f, 720.0f}) {
    // Sample points u - 0.5 = x or x + 49; with -25 / 98, u = x + 1, so column 48 is on the far edge.
    for (const float posX : {-0.25f, -0.75f, -25.0f / 98.0f}) {
      for (const bool tile : {true, false}) {
        EffectParams p = plain(0, vlv::fitStretch);
        p.tile = tile;
        p.scale = 0.5f;  // one texel per pixel across
        p.posX = posX;
        p.rotation = rotation;
        displayOfBoth({vlv::prepareLayer(striped.view(), p, 98, 8)}, frame,
                      "rotation " + std::to_string(rotation) + ", posX " + std::to_string(posX) + (tile ? ", tiled" : ""));
      }
    }
  }
}

TEST(Reference, NoTextureOrNoFrame) {
  const Frame frame = frameOfBytes(3, 2, Bytes(18, 77));
  const std::vector<PreviewLayer> layers = {vlv::prepareLayer({}, plain(), 3, 2)};
  EXPECT_EQ(displayOfBoth(layers, frame), vlv::toDisplayPixels(frame.rgba, 3, 2)) << "a layer without a texture";
  EXPECT_EQ(displayOfBoth({}, frame), vlv::toDisplayPixels(frame.rgba, 3, 2)) << "no layers";
  Bytes rgba(12, 9);
  vlv::compositeDisplay(layers, FrameView{}, rgba);
  EXPECT_TRUE(rgba.empty());
  std::vector<float> out(5);
  vlv::compositeReference(layers, FrameView{}, out);
  EXPECT_TRUE(out.empty());
}

// Every byte value, in every channel and lane position: the fast path, reading bytes, has the
// floats byte / 255 of the session frame; frameBytes gives the bytes back.
TEST(FrameBytes, EveryByteValue) {
  Bytes rgb;
  for (int shift = 0; shift < 3; ++shift) {
    for (int i = 0; i < 256 * 3; ++i) rgb.push_back(static_cast<std::uint8_t>((i + shift) % 256));
  }
  const Frame frame = frameOfBytes(256 * 3, 1, rgb);
  EXPECT_EQ(vlv::frameBytes(frame.view(false)), rgb);
  for (const bool wide : {true, false}) {
    vlv::compositor_detail::allowWideKernels(wide);
    std::vector<float> values;
    vlv::compositor_detail::compositeFastValues({}, frame.view(), values);
    EXPECT_EQ(values, frame.rgba) << (wide ? "AVX2" : "SSE2");
  }
  vlv::compositor_detail::allowWideKernels(true);
}

// ---- the fast path against the reference

struct Sweep {
  std::mt19937 random;
  explicit Sweep(unsigned seed) : random(seed) {}

  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); }
  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); }
  bool chance(double p) { return std::bernoulli_distribution(p)(random); }

  // A random walk with jumps, so neighbouring texels are mostly alike, as in a picture.
  Bytes bytes(std::size_t n) {
    Bytes b(n);
    std::uint32_t state = static_cast<std::uint32_t>(random()) | 1u;
    int value = integer(0, 255);
    for (auto& x : b) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      value = state % 20 == 0 ? static_cast<int>(state >> 24) : std::clamp(value + static_cast<int>((state >> 8) % 81) - 40, 0, 255);
      x = static_cast<std::uint8_t>(value);
    }
    return b;
  }

  EffectParams params() {
    EffectParams p;
    p.blend = integer(-1, 13);
    p.fit = integer(0, 2);
    const float opacities[] = {1.0f, 0.8f, 0.35f, 0.0f, -0.2f, 1.6f};
    p.opacity = chance(0.3) ? uniform(0.0f, 1.0f) : opacities[integer(0, 5)];
    if (chance(0.3)) p.protectShadows = chance(0.1) ? 1.2f : uniform(0.0f, 1.0f);
    if (chance(0.3)) p.protectHighlights = chance(0.1) ? 1.2f : uniform(0.0f, 1.0f);
    const float softness[] = {0.0f, 0.2f, 1.5f, -0.3f};
    p.softness = chance(0.5) ? uniform(0.0f, 1.0f) : softness[integer(0, 3)];
    p.invert = chance(0.2);
    if (chance(0.3)) p.blackPoint = uniform(-0.2f, 0.5f);
    if (chance(0.3)) p.whitePoint = uniform(0.4f, 1.3f);
    if (chance(0.3)) p.gamma = chance(0.1) ? 0.0f : uniform(0.2f, 3.0f);
    if (chance(0.3)) p.contrast = uniform(-1.3f, 1.3f);
    if (chance(0.3)) p.saturation = chance(0.2) ? 0.0f : uniform(0.0f, 2.5f);
    if (chance(0.3)) {
      p.tint = {uniform(0.0f, 1.5f), uniform(0.0f, 1.5f), uniform(-0.5f, 1.5f)};
      p.tintAmount = uniform(-0.2f, 1.2f);
    }
    if (chance(0.4)) p.posX = uniform(-0.7f, 0.7f);
    if (chance(0.4)) p.posY = uniform(-0.7f, 0.7f);
    if (chance(0.4)) p.scale = chance(0.1) ? 0.0f : uniform(0.1f, 3.0f);
    const float rotations[] = {0.0f, 0.0f, 0.0f, 90.0f, 180.0f, -45.0f};
    p.rotation = chance(0.3) ? uniform(-400.0f, 400.0f) : rotations[integer(0, 5)];
    p.flipH = chance(0.3);
    p.flipV = chance(0.3);
    p.tile = chance(0.4);
    return p;
  }

  // One case: a frame and 1 to 3 layers over it; the fast path must give the reference's bytes.
  void check(std::int32_t width, std::int32_t height, int index) {
    Frame frame;
    if (chance(0.1)) {
      std::vector<float> rgb(static_cast<std::size_t>(width * height) * 3);
      for (float& v : rgb) v = chance(0.1) ? uniform(-0.6f, 1.6f) : uniform(0.0f, 1.0f);
      frame = frameOfFloats(width, height, rgb);
    } else {
      frame = frameOfBytes(width, height, bytes(static_cast<std::size_t>(width * height) * 3));
    }
    const int layerCount = chance(0.75) ? 1 : integer(2, 3);
    std::vector<Picture> textures;
    std::vector<PreviewLayer> layers;
    std::ostringstream context;
    context << "case " << index << ": frame " << width << " x " << height;
    textures.reserve(static_cast<std::size_t>(layerCount));
    for (int l = 0; l < layerCount; ++l) {
      // Sometimes larger than the frame, which samples the texture's bytes rather than a toned copy.
      const int limit = chance(0.2) ? 90 : 24;
      Picture t;
      t.width = integer(1, limit);
      t.height = integer(1, limit);
      t.rgb = bytes(static_cast<std::size_t>(t.width * t.height) * 3);
      textures.push_back(std::move(t));
      const EffectParams p = params();
      layers.push_back(vlv::prepareLayer(textures.back().view(), p, width, height));
      context << "; layer " << l << " texture " << textures.back().width << " x " << textures.back().height
              << " mode " << p.blend << " fit " << p.fit << " opacity " << p.opacity << " tile " << p.tile
              << " rotation " << p.rotation << " scale " << p.scale << " pos " << p.posX << "," << p.posY
              << " shadows " << p.protectShadows << " highlights " << p.protectHighlights << " softness "
              << p.softness << " saturation " << p.saturation << " tint " << p.tintAmount;
    }
    displayOfBoth(layers, frame, context.str());
  }
};

TEST(Fast, SameBytesAsReferenceOnSmallPictures) {
  Sweep sweep(20240611);
  const std::int32_t fixedSizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 5}, {5, 3}, {4, 4}, {9, 2}};
  int index = 0;
  for (const auto& size : fixedSizes) {
    for (int i = 0; i < 12; ++i) sweep.check(size[0], size[1], index++);
  }
  for (int i = 0; i < 500; ++i) sweep.check(sweep.integer(1, 70), sweep.integer(1, 40), index++);
}

// Rotated layers at several angles, tiled and not, in every mode and fit, with both kernel widths.
// The small frame is 37 pixels wide, so each row ends in a group of 5 columns (AVX2) or 1
// (SSE2); one texture is smaller than the frame (sampled through its toned copy), one larger
// (sampled from its bytes). The large frame's rows are shared by the pool's threads.
TEST(Fast, RotatedAtSeveralAnglesTiledOrNot) {
  Sweep sweep(4242);
  const Frame small = frameOfBytes(37, 23, sweep.bytes(37 * 23 * 3));
  const Frame large = frameOfBytes(701, 211, sweep.bytes(701 * 211 * 3));
  const Picture textures[] = {{9, 6, sweep.bytes(9 * 6 * 3)}, {61, 40, sweep.bytes(61 * 40 * 3)}};
  const float angles[] = {17.0f, 45.0f, -30.0f, 90.5f, 135.0f, 200.0f, 271.0f, 0.01f};
  for (const Picture& texture : textures) {
    for (const float angle : angles) {
      for (const bool tile : {false, true}) {
        for (int mode = 0; mode <= 13; ++mode) {
          for (const int fit : {vlv::fitFill, vlv::fitFit, vlv::fitStretch}) {
            EffectParams p = plain(mode, fit);
            p.rotation = angle;
            p.tile = tile;
            p.opacity = 0.85f;
            p.scale = 0.7f;  // leaves the frame's corners uncovered unless tiled
            p.posX = 0.05f;
            if (mode % 3 == 0) p.protectShadows = 0.3f;
            if (mode % 3 == 1) p.saturation = 1.4f;
            if (mode % 3 == 2) {
              p.tint = {1.0f, 0.7f, 0.4f};
              p.tintAmount = 0.5f;
            }
            std::ostringstream context;
            context << "texture " << texture.width << " x " << texture.height << ", rotation " << angle
                    << (tile ? ", tiled" : "") << ", mode " << mode << ", fit " << fit;
            displayOfBoth({vlv::prepareLayer(texture.view(), p, small.width, small.height)}, small, context.str());
            if (fit == vlv::fitFill && mode == 4) {
              displayOfBoth({vlv::prepareLayer(texture.view(), p, large.width, large.height)}, large,
                            context.str() + ", 701 x 211");
            }
          }
        }
      }
    }
  }
}

TEST(Fast, SameBytesAsReferenceOnThreadedPictures) {
  // Tall enough for several row tasks, so the pool's threads share them.
  Sweep sweep(7031);
  const std::int32_t sizes[][2] = {{333, 517}, {641, 97}, {129, 400}, {1001, 67}, {300, 300}, {64, 1200}};
  int index = 0;
  for (const auto& size : sizes) {
    for (int i = 0; i < 3; ++i) sweep.check(size[0], size[1], index++);
  }
}

// The largest frame, the preview's own kind of layer (a thumbnail, no rotation), once: only the
// bytes, from the frame's bytes, with each kernel width.
TEST(Fast, SameBytesAsReferenceOn2048Square) {
  Sweep sweep(99);
  const Frame frame = frameOfBytes(2048, 2048, sweep.bytes(std::size_t{2048} * 2048 * 3));
  const Picture thumbnail{640, 360, sweep.bytes(640 * 360 * 3)};
  EffectParams p = plain(4, vlv::fitFill);
  p.opacity = 0.8f;
  p.protectShadows = 0.15f;
  p.saturation = 1.2f;
  p.posX = 0.1f;
  const std::vector<PreviewLayer> layers = {vlv::prepareLayer(thumbnail.view(), p, 2048, 2048)};
  const Bytes reference = vlv::toDisplayPixels(referenceFloats(layers, frame), 2048, 2048);
  for (const bool wide : {true, false}) {
    if (!vlv::compositor_detail::allowWideKernels(wide) && wide) continue;
    EXPECT_EQ(difference(reference, fastDisplay(layers, frame, true), 2048), "") << (wide ? "AVX2" : "SSE2");
  }
  vlv::compositor_detail::allowWideKernels(true);
}

// ---- the pool

TEST(WorkerPool, EveryTaskRunsOnceAlsoWhenLimitedNestedOrConcurrent) {
  for (const int limit : {0, 1, 2}) {
    vlv::setParallelLimit(limit);
    std::vector<std::atomic<int>> runs(500);
    auto task = [&](int i) { runs[static_cast<std::size_t>(i)].fetch_add(1); };
    vlv::runParallel(500, task);
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "limit " << limit << ", task " << i;
  }
  vlv::setParallelLimit(0);

  // Two callers at once, each of whose tasks runs a small run of its own.
  std::vector<std::atomic<int>> inner(2 * 64 * 8);
  auto caller = [&](int which) {
    auto outer = [&](int i) {
      auto leaf = [&](int j) { inner[static_cast<std::size_t>((which * 64 + i) * 8 + j)].fetch_add(1); };
      vlv::runParallel(8, leaf);
    };
    vlv::runParallel(64, outer);
  };
  std::thread other(caller, 1);
  caller(0);
  other.join();
  for (std::size_t i = 0; i < inner.size(); ++i) ASSERT_EQ(inner[i].load(), 1) << i;
}

}  // namespace
