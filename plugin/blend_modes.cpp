/*
 * Looks up a blend mode's name in a fixed table.
 */
#include "blend_modes.h"

namespace vlv {

const char* blendModeName(int index) {
  static constexpr const char* names[blendModeCount] = {
      "Normal",     "Multiply", "Screen",  "Overlay", "Soft Light",  "Hard Light", "Add",
      "Subtract", "Difference", "Darken", "Lighten", "Color Dodge", "Color Burn"};
  // The range test comes first, so -1 or 13 never indexes outside the table.
  return index >= 0 && index < blendModeCount ? names[index] : "?";
}

}  // namespace vlv
