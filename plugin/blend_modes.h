// The effect's blend modes by index, with the names shown in the interface and matched against a
// catalog entry's recommended blend.
#pragma once

namespace vlv {

inline constexpr int blendModeCount = 13;

// "Normal" .. "Color Burn" for 0..12, "?" for any other index.
const char* blendModeName(int index);

}  // namespace vlv
