/*
 * Makes, refills and frees RGBA8 textures that the caller knows by the address of their
 * shader-resource view. Creation hands over one reference to the view, an update borrows the
 * texture through it for a single copy, and release gives the reference up. The last function
 * packs the three operations into callbacks, so their user needs no Direct3D types.
 */
#include "renderer_d3d11.h"

#include <d3d11.h>

GpuImage createD3d11Image(ID3D11Device& device, std::int32_t width, std::int32_t height,
                          const std::uint8_t* pixels) {
  if (width < 1 || height < 1 || !pixels) return 0;
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(width);
  desc.Height = static_cast<UINT>(height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  desc.CPUAccessFlags = 0;
  desc.MiscFlags = 0;
  D3D11_SUBRESOURCE_DATA initial{};
  initial.pSysMem = pixels;
  // Rows are tightly packed at four bytes a pixel: an image 100 pixels wide has a pitch of 400.
  initial.SysMemPitch = desc.Width * 4;
  initial.SysMemSlicePitch = 0;

  ID3D11Texture2D* texture = nullptr;
  if (FAILED(device.CreateTexture2D(&desc, &initial, &texture)) || !texture) return 0;
  ID3D11ShaderResourceView* view = nullptr;
  const HRESULT made = device.CreateShaderResourceView(texture, nullptr, &view);
  // The view holds the texture from here on.
  texture->Release();
  if (FAILED(made) || !view) return 0;
  return reinterpret_cast<GpuImage>(view);
}

void updateD3d11Image(ID3D11DeviceContext& context, GpuImage image, std::int32_t width,
                      const std::uint8_t* pixels) {
  if (image == 0 || !pixels) return;
  auto* view = reinterpret_cast<ID3D11ShaderResourceView*>(image);
  ID3D11Resource* resource = nullptr;
  // GetResource adds a reference; the Release after the copy gives it back, or each update would
  // leak one.
  view->GetResource(&resource);
  if (!resource) return;
  context.UpdateSubresource(resource, 0, nullptr, pixels, static_cast<UINT>(width) * 4, 0);
  resource->Release();
}

void releaseD3d11Image(GpuImage image) {
  if (image == 0) return;
  // A draw already submitted keeps its own reference until the GPU is done with it.
  reinterpret_cast<ID3D11ShaderResourceView*>(image)->Release();
}

RendererServices d3d11RendererServices(ID3D11Device& device, ID3D11DeviceContext& context, ImFont* headingFont) {
  RendererServices services;
  services.createGpuImage = [&device](std::int32_t width, std::int32_t height, const std::uint8_t* pixels) {
    return createD3d11Image(device, width, height, pixels);
  };
  // The height is dropped: the copy covers the whole texture and so reads as many rows as it was
  // made with.
  services.updateGpuImage = [&context](GpuImage image, std::int32_t width, std::int32_t, const std::uint8_t* pixels) {
    updateD3d11Image(context, image, width, pixels);
  };
  services.releaseGpuImage = releaseD3d11Image;
  services.headingFont = headingFont;
  return services;
}
