// The GPU image operations on OpenGL: images are RGBA8 textures of the current context, and the
// texture name is the handle the GUI library draws with.
#pragma once

#include "explorer/shell/renderer_services.h"

// (width, height, RGBA bytes at pitch width * 4, top row first) -> image, 0 on failure.
GpuImage createGlImage(std::int32_t width, std::int32_t height, const std::uint8_t* pixels);
// Replaces the whole content of an image; the pixels must have the size it was made with.
void updateGlImage(GpuImage image, std::int32_t width, std::int32_t height, const std::uint8_t* pixels);

// Deletes the texture; 0 and names that were never made are ignored.
void releaseGlImage(GpuImage image);
// The operations on the context current on the UI thread, which must outlive the services.
RendererServices openGlRendererServices(ImFont* headingFont);
