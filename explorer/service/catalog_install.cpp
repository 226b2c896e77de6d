// Installing the catalog on the UI thread: order, category counts, store presence, filters,
// selection, thumbnails, and the textures the effect lacks.
#include <algorithm>
#include <map>

#include "explorer/app/app.h"
#include "explorer/service/texture_store_check.h"

void App::completeCatalog(std::vector<TextureInfo> list, const ServiceResult& fetch, bool offline) {
  catalogOffline = offline;
  if (!fetch.ok && !offline) catalogError = errorMessage(fetch.code, spanish);
  installCatalog(std::move(list));
}

const TextureInfo* App::findTexture(std::string_view id) const {
  for (const TextureInfo& t : catalog) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

void App::installCatalog(std::vector<TextureInfo> list) {
  catalog = std::move(list);
  std::stable_partition(catalog.begin(), catalog.end(), [](const TextureInfo& t) { return !t.category.empty(); });
  catalogLoaded = true;

  std::map<std::string, std::int32_t> counts;
  for (const TextureInfo& t : catalog) {
    ++counts[t.category];
    for (int quality = 0; quality < 2; ++quality) {
      if (isStored(t, quality)) downloaded.emplace(t.id, quality);
    }
  }
  categories.clear();
  for (const auto& [name, count] : counts) categories.push_back({name, count});
  std::stable_partition(categories.begin(), categories.end(), [](const CategoryCount& c) { return !c.name.empty(); });

  refreshVisible();
  if (!findTexture(selectedId)) selectedId.clear();
  startThumbnailWorkers();

  for (const MissingTexture& missing : session.missing) {
    if (!findTexture(missing.id) || isDownloaded(missing.id, missing.quality)) continue;
    ++autoQueuedCount;
    enqueueDownload(missing.id, missing.quality, false);
  }
}
