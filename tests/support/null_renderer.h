// A renderer without a GPU for tests: image handles are counted up from 1 and every call is kept,
// so a test can check what would have reached the screen.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "explorer/shell/renderer_services.h"

namespace testing_support {

struct NullRenderer {
  struct Image {
    GpuImage handle = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // RGBA as last created or updated
    int updates = 0;
    bool released = false;
  };
  std::vector<Image> images;
  bool failCreates = false;

  const Image* find(GpuImage handle) const {
    for (const Image& image : images) {
      if (image.handle == handle) return &image;
    }
    return nullptr;
  }

  // Images made and not yet released.
  std::size_t live() const {
    std::size_t n = 0;
    for (const Image& image : images) n += !image.released;
    return n;
  }

  // The services reach this record through a shared pointer, so they stay valid when copied.
  static RendererServices services(const std::shared_ptr<NullRenderer>& renderer) {
    RendererServices s;
    s.createGpuImage = [renderer](std::int32_t w, std::int32_t h, const std::uint8_t* rgba) -> GpuImage {
      if (renderer->failCreates || w <= 0 || h <= 0) return 0;
      Image image;
      image.handle = renderer->images.size() + 1;
      image.width = w;
      image.height = h;
      image.pixels.assign(rgba, rgba + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
      renderer->images.push_back(std::move(image));
      return renderer->images.back().handle;
    };
    s.updateGpuImage = [renderer](GpuImage handle, std::int32_t w, std::int32_t h, const std::uint8_t* rgba) {
      for (Image& image : renderer->images) {
        if (image.handle != handle) continue;
        image.pixels.assign(rgba, rgba + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        ++image.updates;
      }
    };
    s.releaseGpuImage = [renderer](GpuImage handle) {
      for (Image& image : renderer->images) {
        if (image.handle == handle) image.released = true;
      }
    };
    return s;
  }
};

}  // namespace testing_support
