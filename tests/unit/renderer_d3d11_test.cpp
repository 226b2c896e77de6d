// The Windows shell's GPU images on a real Direct3D 11 device (hardware, else the software
// rasteriser; under Wine its OpenGL-backed device on the X server in $DISPLAY), read back through
// a staging copy, whose rows the driver may pad.
#include <gtest/gtest.h>

#include <windows.h>

#include <d3d11.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "explorer/shell/renderer_d3d11.h"
#include "tests/support/rgba_pattern.h"

namespace {

// A crash ends the test program at once and says so, rather than waiting in Wine's debugger.
LONG WINAPI endOnCrash(EXCEPTION_POINTERS* crash) {
  std::fprintf(stderr, "crashed: exception 0x%08lx\n", crash->ExceptionRecord->ExceptionCode);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}
[[maybe_unused]] const LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = SetUnhandledExceptionFilter(endOnCrash);

using testing_support::rgbaPattern;

class D3d11Images : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    constexpr D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
    for (const D3D_DRIVER_TYPE driver : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
      if (SUCCEEDED(D3D11CreateDevice(nullptr, driver, nullptr, 0, levels, 2, D3D11_SDK_VERSION, &device, nullptr,
                                      &context))) {
        break;
      }
    }
    if (device && context) services = d3d11RendererServices(*device, *context, nullptr);
  }
  void SetUp() override { ASSERT_TRUE(device && context) << "no Direct3D 11 device"; }

  // The image's texture copied to a CPU-readable one and its rows packed at width * 4.
  static std::vector<std::uint8_t> contents(GpuImage image) {
    auto* view = reinterpret_cast<ID3D11ShaderResourceView*>(image);
    ID3D11Resource* resource = nullptr;
    view->GetResource(&resource);
    ID3D11Texture2D* texture = nullptr;
    resource->QueryInterface(IID_PPV_ARGS(&texture));
    resource->Release();
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    texture->Release();
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(desc.MipLevels, 1u);

    D3D11_TEXTURE2D_DESC stagingDesc = desc;
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.BindFlags = 0;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D* staging = nullptr;
    if (FAILED(device->CreateTexture2D(&stagingDesc, nullptr, &staging))) {
      ADD_FAILURE() << "no staging texture";
      return {};
    }
    view->GetResource(&resource);
    context->CopyResource(staging, resource);
    resource->Release();
    D3D11_MAPPED_SUBRESOURCE mapped{};
    std::vector<std::uint8_t> bytes;
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
      const std::size_t row = std::size_t{desc.Width} * 4;
      EXPECT_GE(mapped.RowPitch, row);
      bytes.resize(row * desc.Height);
      for (UINT y = 0; y < desc.Height; ++y) {
        std::memcpy(bytes.data() + y * row, static_cast<const std::uint8_t*>(mapped.pData) + y * mapped.RowPitch, row);
      }
      context->Unmap(staging, 0);
    } else {
      ADD_FAILURE() << "the staging texture does not map";
    }
    staging->Release();
    return bytes;
  }

  static inline ID3D11Device* device = nullptr;
  static inline ID3D11DeviceContext* context = nullptr;
  static inline RendererServices services;
};

TEST_F(D3d11Images, KeepTheBytesAndRowsTheyWereGiven) {
  // Odd widths: a row of width * 4 bytes that no driver's pitch alignment matches, and a single
  // row or column.
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{3, 2}, {1, 5}, {7, 1}, {33, 17}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const auto first = rgbaPattern(width, height, 1);
    const GpuImage image = services.createGpuImage(width, height, first.data());
    ASSERT_NE(image, 0u);
    EXPECT_EQ(contents(image), first);

    const auto second = rgbaPattern(width, height, 100);
    services.updateGpuImage(image, width, height, second.data());
    EXPECT_EQ(contents(image), second);
  }
}

TEST_F(D3d11Images, ImagesAreIndependent) {
  const auto bytes = rgbaPattern(5, 3, 9);
  const GpuImage a = services.createGpuImage(5, 3, bytes.data());
  const GpuImage b = services.createGpuImage(5, 3, bytes.data());
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  const auto other = rgbaPattern(5, 3, 50);
  services.updateGpuImage(b, 5, 3, other.data());
  EXPECT_EQ(contents(a), bytes);
  EXPECT_EQ(contents(b), other);
}

TEST_F(D3d11Images, ReleaseFreesTheTextureAndLeavesOtherImagesAlone) {
  const auto bytes = rgbaPattern(4, 4, 9);
  const GpuImage kept = services.createGpuImage(4, 4, bytes.data());
  const GpuImage released = services.createGpuImage(4, 4, bytes.data());
  ASSERT_NE(kept, 0u);
  ASSERT_NE(released, 0u);
  // A reference of the test's own to the texture, to see the view let go of it.
  ID3D11Resource* texture = nullptr;
  reinterpret_cast<ID3D11ShaderResourceView*>(released)->GetResource(&texture);
  ASSERT_NE(texture, nullptr);
  services.releaseGpuImage(released);
  EXPECT_EQ(texture->Release(), 0u) << "the view held the last other reference";
  services.releaseGpuImage(0);
  EXPECT_EQ(contents(kept), bytes);
}

TEST_F(D3d11Images, RefusedImagesGiveNoHandleAndNoImageIsUpdated) {
  constexpr std::int32_t tooWide = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION + 1;
  const std::vector<std::uint8_t> row(static_cast<std::size_t>(tooWide) * 4, 0);
  const std::uint8_t pixel[4] = {1, 2, 3, 4};
  struct Case {
    const char* name;
    std::int32_t width, height;
    const std::uint8_t* pixels;
  };
  for (const Case& c : {Case{"zero width", 0, 1, pixel}, Case{"negative height", 1, -1, pixel},
                        Case{"no pixels", 1, 1, nullptr}, Case{"wider than Direct3D 11 allows", tooWide, 1, row.data()}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(services.createGpuImage(c.width, c.height, c.pixels), 0u);
  }
  // Handle 0 (a failed creation) is left alone, and so is an image when no pixels come.
  services.updateGpuImage(0, 1, 1, pixel);
  const auto bytes = rgbaPattern(2, 2, 3);
  const GpuImage image = services.createGpuImage(2, 2, bytes.data());
  ASSERT_NE(image, 0u);
  services.updateGpuImage(image, 2, 2, nullptr);
  EXPECT_EQ(contents(image), bytes);
}

}  // namespace
