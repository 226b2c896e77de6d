// The GPU image operations on Direct3D 11: images are shader-resource views of RGBA8 textures,
// and the view's address is the handle the GUI library draws with.
#pragma once

#include "explorer/shell/renderer_services.h"

struct ID3D11Device;
struct ID3D11DeviceContext;

// (width, height, RGBA bytes at pitch width * 4) -> image, 0 when the texture or its view fails.
GpuImage createD3d11Image(ID3D11Device& device, std::int32_t width, std::int32_t height,
                          const std::uint8_t* pixels);
// Replaces the whole content of an image; the pixels must have the size it was made with.
void updateD3d11Image(ID3D11DeviceContext& context, GpuImage image, std::int32_t width,
                      const std::uint8_t* pixels);

// Releases the view, and with it the texture it holds; does nothing for 0.
void releaseD3d11Image(GpuImage image);
// The operations bound to the device and its immediate context, which must outlive the services.
RendererServices d3d11RendererServices(ID3D11Device& device, ID3D11DeviceContext& context, ImFont* headingFont);
