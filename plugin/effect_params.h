// The effect's parameters, one field per key of the request's "params"; initial values are the
// effect's defaults. The effect and the preview compositor read the same record.
#pragma once

#include <array>

namespace vlv {

struct EffectParams {
  int blend = 2;  // blend mode index, 0..12
  int fit = 0;    // fit mode index, 0..2
  float opacity = 0.8f;
  float protectShadows = 0.0f;
  float protectHighlights = 0.0f;
  float softness = 0.2f;
  bool invert = false;
  float blackPoint = 0.0f;
  float whitePoint = 1.0f;
  float gamma = 1.0f;
  float contrast = 0.0f;
  float saturation = 1.0f;
  std::array<float, 3> tint = {1.0f, 1.0f, 1.0f};
  float tintAmount = 0.0f;
  float posX = 0.0f;
  float posY = 0.0f;
  float scale = 1.0f;
  float rotation = 0.0f;
  bool flipH = false;
  bool flipV = false;
  bool tile = false;
};

}  // namespace vlv
