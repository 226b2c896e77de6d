// Where the main window opens: centred over the host window (or the work area) and kept wholly
// inside the work area of the chosen monitor. All values are physical pixels.
#pragma once

#include <cstdint>
#include <optional>

struct PixelRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool operator==(const PixelRect&) const = default;
};

inline constexpr std::int32_t baseWindowWidth = 1240;
inline constexpr std::int32_t baseWindowHeight = 740;
inline constexpr std::int32_t minWindowWidth = 980;
inline constexpr std::int32_t minWindowHeight = 600;

// host: the host window's outer rectangle, absent when there is no host or it cannot be read;
// a minimised host counts as absent. workArea: of the monitor the host lies on most (or the
// primary one). scale: that monitor's DPI / 96. Returns the window's outer rectangle.
PixelRect placeWindow(std::optional<PixelRect> host, const PixelRect& workArea, float scale);
