// What the renderer gives the App: GPU images for pictures, and the heading font.
#pragma once

#include <cstdint>
#include <functional>

struct ImFont;

// 0 means no image. Passed unchanged to the GUI library as its texture identifier.
using GpuImage = std::uint64_t;

struct RendererServices {
  // (width, height, RGBA bytes, rows top first) -> image, 0 on failure.
  std::function<GpuImage(std::int32_t, std::int32_t, const std::uint8_t*)> createGpuImage;
  // Replaces the whole content of an image made with the same size; does nothing for 0.
  std::function<void(GpuImage, std::int32_t, std::int32_t, const std::uint8_t*)> updateGpuImage;
  // Frees an image; does nothing for 0. The GUI library draws at the end of the frame, so an image
  // is released only before the frame's drawing begins, when no draw list refers to it.
  std::function<void(GpuImage)> releaseGpuImage;
  // Headings and names: the semibold face when there is one, else the regular font.
  ImFont* headingFont = nullptr;
};
