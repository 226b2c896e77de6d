// result.json, the choice handed back to the host effect.
#pragma once

#include <string>
#include <string_view>

struct SessionChoice {
  std::string_view id;
  int quality = 0;           // 0 = 1080, 1 = 4K
  int blend = 0;             // preview blend mode index
  int fit = 0;               // preview fit mode index
  float opacity = 0.0f;      // preview opacity, percent
  bool opacityTouched = false;  // "opacity" is written only once the user moved it
};

// The exact bytes of result.json: one compact line, keys in byte order, no trailing newline;
// "opacity" rounded to a whole percentage (halves away from zero) and written as a float.
std::string sessionResultBytes(const SessionChoice& choice);
