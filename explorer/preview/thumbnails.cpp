#include "thumbnails.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// Wanted in the frame just drawn (stamps start at 1; 0 is never).
bool wantedLastFrame(const App& app, const ThumbnailImage& entry) {
  return entry.lastWanted != 0 && entry.lastWanted + 1 >= app.frameCount;
}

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
  // A picture released before its turn came has nothing to upload.
  if (count == 0 || !entry.hasPixels()) return;
  // The entry's earlier image (a picture replaced): no draw list of this frame refers to it yet.
  if (entry.image != 0 && app.services.releaseGpuImage) app.services.releaseGpuImage(entry.image);
  entry.image = 0;
  if (!app.services.createGpuImage) return;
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
  if (!entry.hasPixels() && !texture.pixels.empty()) app.residentThumbnails.push_back(id);
  entry.width = texture.width;
  entry.height = texture.height;
  entry.pixels = std::move(texture.pixels);
  texture.pixels.clear();
  app.pendingUploads.push_back(id);
}

void releaseThumbnail(App& app, ThumbnailImage& entry) {
  if (entry.image != 0 && app.services.releaseGpuImage) app.services.releaseGpuImage(entry.image);
  entry.image = 0;
  std::vector<std::uint8_t>().swap(entry.pixels);
}

UiTask thumbnailHandBack(App& app, std::string id, std::shared_ptr<vlv::Texture> texture, bool ok,
                         std::shared_ptr<const std::string> jpeg) {
  return [app = &app, id = std::move(id), texture = std::move(texture), ok, jpeg = std::move(jpeg)] {
    const bool requested = app->thumbnailsInFlight.erase(id) > 0;
    const auto found = app->thumbnails.find(id);
    if (!ok) {
      // Another catalog entry with this id may have brought its picture; a reload that failed
      // leaves a black box, as a first load that failed does, and is not tried again.
      if (found != app->thumbnails.end() && found->second.hasPixels()) return;
      if (found != app->thumbnails.end()) app->thumbnails.erase(found);
      app->unavailableThumbnails.insert(id);
      return;
    }
    // Far from view and no room: the worker's decode only filled the disk cache.
    const bool wanted = requested || (found != app->thumbnails.end() &&
                                      (found->second.hasPixels() || wantedLastFrame(*app, found->second)));
    if (!wanted && id != app->hoveredId && id != app->selectedId &&
        app->residentThumbnails.size() >= app->thumbnailLimit) {
      ThumbnailImage& entry = app->thumbnails[id];
      entry.width = texture->width;
      entry.height = texture->height;
      if (jpeg) entry.jpeg = jpeg;
      return;
    }
    installThumbnail(*app, id, *texture);
    ThumbnailImage& entry = app->thumbnails[id];
    if (jpeg) entry.jpeg = jpeg;
    // Asked for by the grid's load window: it stays until the window has moved on.
    if (requested) entry.lastWanted = std::max(entry.lastWanted, app->frameCount);
  };
}

void App::releaseFarThumbnails() {
  if (residentThumbnails.size() <= thumbnailLimit) return;
  // (last frame wanted, place in residentThumbnails) of the entries that may go.
  std::vector<std::pair<std::uint64_t, std::size_t>> candidates;
  candidates.reserve(residentThumbnails.size());
  for (std::size_t i = 0; i < residentThumbnails.size(); ++i) {
    const std::string& id = residentThumbnails[i];
    const auto found = thumbnails.find(id);
    if (found == thumbnails.end() || id == hoveredId || id == selectedId) continue;
    if (wantedLastFrame(*this, found->second)) continue;
    candidates.emplace_back(found->second.lastWanted, i);
  }
  const std::size_t excess = residentThumbnails.size() - thumbnailLimit;
  const std::size_t released = std::min(excess, candidates.size());
  if (released == 0) return;
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(released), candidates.end());
  std::vector<bool> gone(residentThumbnails.size(), false);
  for (std::size_t k = 0; k < released; ++k) {
    const std::size_t i = candidates[k].second;
    releaseThumbnail(*this, thumbnails.find(residentThumbnails[i])->second);
    gone[i] = true;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < residentThumbnails.size(); ++i) {
    if (gone[i]) continue;
    if (kept != i) residentThumbnails[kept] = std::move(residentThumbnails[i]);
    ++kept;
  }
  residentThumbnails.resize(kept);
}

void App::loadThumbnailsNear(std::size_t begin, std::size_t end, std::size_t margin) {
  end = std::min(end, visibleIndices.size());
  begin = std::min(begin, end);
  std::vector<ThumbnailRequest> wanted;
  std::size_t windowSize = 0;
  const auto want = [&](std::size_t catalogPosition, bool stamp) {
    const std::string& id = catalog[catalogPosition].id;
    if (unavailableThumbnails.count(id) != 0) return;
    const auto found = thumbnails.find(id);
    if (found == thumbnails.end()) {
      wanted.push_back({catalogPosition, false, {}});
      return;
    }
    if (stamp) found->second.lastWanted = frameCount;
    if (!found->second.hasPixels()) wanted.push_back({catalogPosition, true, found->second.jpeg});
  };
  // The preview shows the selected texture wherever the grid is scrolled.
  if (const TextureInfo* selected = findTexture(selectedId)) want(static_cast<std::size_t>(selected - catalog.data()), false);
  const auto at = [&](std::size_t i) {
    ++windowSize;
    want(static_cast<std::size_t>(visibleIndices[i]), true);
  };
  for (std::size_t i = begin; i < end; ++i) at(i);
  // Then outwards, a card below and a card above in turn: the next to scroll in come first.
  for (std::size_t k = 0; k < margin; ++k) {
    if (end + k < visibleIndices.size()) at(end + k);
    if (k < begin) at(begin - 1 - k);
  }
  thumbnailLimit = std::max<std::size_t>(64, windowSize + (end - begin));
  requestThumbnails(wanted);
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
