#include "thumbnails.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// A frame's share for GPU uploads. A warm cache hands back hundreds of thumbnails within one
// frame; uploading them all there would stall it for tens of milliseconds, so they go up in
// their order over the next frames.
constexpr std::chrono::microseconds uploadBudget{4000};

// The RGBA form of a picture lives only for its upload; one buffer, reused by every upload of
// the UI thread, saves an allocation and a page-in per thumbnail. A buffer grown past this for
// an unusually large picture is given back after it.
constexpr std::size_t keptUploadBytes = 4u << 20;

void upload(App& app, ThumbnailImage& entry) {
  static std::vector<std::uint8_t> rgba;  // UI thread only
  const std::size_t count = entry.width > 0 && entry.height > 0
                                ? static_cast<std::size_t>(entry.width) * static_cast<std::size_t>(entry.height)
                                : 0;
  if (count == 0 || !app.services.createGpuImage) {
    entry.image = 0;
    return;
  }
  rgba.resize(count * 4);
  const std::size_t filled = std::min(count, entry.pixels.size() / 3);
  const std::uint8_t* in = entry.pixels.data();
  std::uint8_t* out = rgba.data();
  for (std::size_t i = 0; i < filled; ++i, in += 3, out += 4) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    out[3] = 255;
  }
  std::fill(out, rgba.data() + rgba.size(), std::uint8_t{255});
  entry.image = app.services.createGpuImage(entry.width, entry.height, rgba.data());
  if (rgba.capacity() > keptUploadBytes) std::vector<std::uint8_t>().swap(rgba);
}

}  // namespace

void installThumbnail(App& app, const std::string& id, vlv::Texture& texture) {
  ThumbnailImage& entry = app.thumbnails[id];
  entry.width = texture.width;
  entry.height = texture.height;
  entry.pixels = std::move(texture.pixels);
  texture.pixels.clear();
  app.pendingUploads.push_back(id);
}

UiTask thumbnailHandBack(App& app, std::string id, std::shared_ptr<vlv::Texture> texture, bool ok) {
  return [app = &app, id = std::move(id), texture = std::move(texture), ok] {
    if (ok) installThumbnail(*app, id, *texture);
  };
}

void App::uploadPendingThumbnails() {
  const auto start = std::chrono::steady_clock::now();
  while (!pendingUploads.empty()) {
    // An id queued twice (two catalog entries share it) is uploaded twice, as installed twice.
    if (const auto it = thumbnails.find(pendingUploads.front()); it != thumbnails.end()) upload(*this, it->second);
    pendingUploads.pop_front();
    if (std::chrono::steady_clock::now() - start >= uploadBudget) break;
  }
}
