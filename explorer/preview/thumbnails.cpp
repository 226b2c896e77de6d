#include "thumbnails.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "explorer/app/app.h"

void installThumbnail(App& app, const std::string& id, vlv::Texture& texture) {
  ThumbnailImage& entry = app.thumbnails[id];
  entry.width = texture.width;
  entry.height = texture.height;
  entry.pixels = std::move(texture.pixels);
  texture.pixels.clear();

  const std::size_t count = entry.width > 0 && entry.height > 0
                                ? static_cast<std::size_t>(entry.width) * static_cast<std::size_t>(entry.height)
                                : 0;
  // Only for the upload: the table keeps the 3-byte form.
  std::vector<std::uint8_t> rgba(count * 4, 255);
  const std::size_t filled = std::min(count, entry.pixels.size() / 3);
  for (std::size_t i = 0; i < filled; ++i) {
    rgba[4 * i + 0] = entry.pixels[3 * i + 0];
    rgba[4 * i + 1] = entry.pixels[3 * i + 1];
    rgba[4 * i + 2] = entry.pixels[3 * i + 2];
  }
  entry.image = count != 0 && app.services.createGpuImage
                    ? app.services.createGpuImage(entry.width, entry.height, rgba.data())
                    : 0;
}
