#include "thumbnail_loader.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "explorer/app/app.h"
#include "explorer/preview/thumbnails.h"
#include "explorer/service/http_transport.h"
#include "plugin/data_folder.h"
#include "plugin/file_services.h"
#include "plugin/os.h"
#include "plugin/service_url.h"
#include "plugin/texture.h"

std::filesystem::path thumbsFolder() { return vlv::dataFolder() / "thumbs"; }

std::filesystem::path thumbnailCachePath(const TextureInfo& info) {
  return thumbsFolder() / (info.id + "_" + info.qualities[1].sha256.substr(0, 12) + ".jpg");
}

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool decode(const std::string& bytes, vlv::Texture& picture) {
  return vlv::decodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), picture);
}

}  // namespace

ThumbnailOutcome fetchThumbnail(const TextureInfo& info, vlv::Texture& picture) {
  // The digest names the cache file; anything but hexadecimal could leave the folder.
  for (char c : info.qualities[1].sha256) {
    if (!isHexDigit(c)) return ThumbnailOutcome::unavailable;
  }
  const std::filesystem::path cached = thumbnailCachePath(info);
  if (auto bytes = vlv::readFileCapped(cached, thumbnailCap); bytes && !bytes->empty()) {
    if (decode(*bytes, picture)) return ThumbnailOutcome::picture;
    // Kept, it would stand in for the thumbnail until the texture changes.
    std::error_code ignored;
    std::filesystem::remove(cached, ignored);
  }

  HttpResponse response =
      httpRequest("GET", vlv::serviceBaseUrl() + "/v1/thumbs/" + info.id, {}, {}, thumbnailCap, {});
  if (response.status != 200) return ThumbnailOutcome::unavailable;
  if (!decode(response.body, picture)) return ThumbnailOutcome::notAPicture;
  // Made only when there is something to keep: a lookup that fails changes nothing on disk.
  std::error_code ignored;
  std::filesystem::create_directories(cached.parent_path(), ignored);
  vlv::writeFileAtomic(cached, response.body, vlv::WriteSync::cache);  // a failed write only costs the caching
  return ThumbnailOutcome::picture;
}

namespace {

// What the four workers of one start share. Their copy of the catalog holds only what a
// thumbnail needs, the id and the 4K digest: it is made on the UI thread, for every entry.
struct ThumbnailRun {
  std::atomic<std::uint64_t> nextIndex{0};
  std::vector<TextureInfo> catalog;
  std::shared_ptr<App::Shared> shared;
};

bool loadInto(const TextureInfo& info, vlv::Texture& texture) {
  ThumbnailOutcome outcome = fetchThumbnail(info, texture);
  // Only a fetch that got nothing is tried again; bytes that do not decode would not decode now.
  if (outcome == ThumbnailOutcome::unavailable) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    outcome = fetchThumbnail(info, texture);
  }
  return outcome == ThumbnailOutcome::picture;
}

void thumbnailWorker(App* app, const std::shared_ptr<ThumbnailRun>& run) {
  for (;;) {
    const std::uint64_t position = run->nextIndex.fetch_add(1);
    if (position >= run->catalog.size()) return;
    const TextureInfo& info = run->catalog[position];
    auto texture = std::make_shared<vlv::Texture>();
    const bool ok = loadInto(info, *texture);
    postUiTask(*run->shared, thumbnailHandBack(*app, info.id, std::move(texture), ok));
  }
}

}  // namespace

void App::startThumbnailWorkers() {
  auto run = std::make_shared<ThumbnailRun>();
  run->catalog.resize(catalog.size());
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    run->catalog[i].id = catalog[i].id;
    run->catalog[i].qualities[1].sha256 = catalog[i].qualities[1].sha256;
  }
  run->shared = shared;
  for (int i = 0; i < 4; ++i) {
    // The workers that did start share the whole list between them.
    if (!vlv::os::startDetachedThread([this, run] { thumbnailWorker(this, run); })) break;
  }
}
