/*
 * Scales the base size, caps it to the work area, centres it and then clamps the corner, in that
 * order because centring and clamping both need the final size.
 */
#include "placement.h"

#include <algorithm>

PixelRect placeWindow(std::optional<PixelRect> host, const PixelRect& workArea, float scale) {
  const PixelRect& reference = host ? *host : workArea;
  const auto width = std::min(static_cast<std::int32_t>(static_cast<float>(baseWindowWidth) * scale), workArea.width());
  const auto height = std::min(static_cast<std::int32_t>(static_cast<float>(baseWindowHeight) * scale), workArea.height());
  std::int32_t x = (reference.left + reference.right - width) / 2;
  std::int32_t y = (reference.top + reference.bottom - height) / 2;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires.
  x = std::clamp(x, workArea.left, std::max(workArea.left, workArea.right - width));
  y = std::clamp(y, workArea.top, std::max(workArea.top, workArea.bottom - height));
  return {x, y, x + width, y + height};
}
