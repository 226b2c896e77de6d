// Installing the catalog on the UI thread: order, category counts, store presence, filters,
// selection, thumbnails, and the textures the effect lacks.
#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <unordered_set>

#include "explorer/app/app.h"
#include "explorer/service/texture_store_check.h"
#include "explorer/ui/visible_list.h"

void App::startCatalogRetry() {
  if (catalogRetryRunning || !canRetryCatalog()) return;
  catalogRetryRunning = true;
  startCatalogJob();
}

void App::completeCatalog(std::vector<TextureInfo> list, const ServiceResult& fetch, bool offline) {
  if (catalogRetryRunning) {
    catalogRetryRunning = false;
    // Only the service's own catalog replaces what is shown: the local copy is already here, and
    // a failure keeps the state, saying in the status line that the retry failed too.
    if (!fetch.ok) {
      status = {StatusMessage::Kind::failed, {}, fetch.code};
      return;
    }
    catalogOffline = false;
    catalogError.clear();
    // What failed for want of the connection is no longer news.
    if (status.isError()) status = {};
    endThumbnailRun();
    // Pictures the offline run could not get are asked for again.
    unavailableThumbnails.clear();
    // Without a catalog there was nothing to select: the effect's texture is selected, as at start.
    if (selectedId.empty()) {
      selectedId = session.currentId;
      scrollToSelection = true;
    }
    installCatalog(std::move(list));
    return;
  }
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
  buildSearchHaystacks(*this);

  // Runs on the UI thread with catalogs of thousands of entries: the store folder is listed once
  // instead of being looked for twice per entry.
  const std::vector<std::array<bool, 2>> stored = storedQualities(catalog);
  std::map<std::string, std::int32_t> counts;
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    const TextureInfo& t = catalog[i];
    ++counts[t.category];
    for (int quality = 0; quality < 2; ++quality) {
      if (stored[i][static_cast<std::size_t>(quality)]) downloaded.emplace(t.id, quality);
    }
  }
  categories.clear();
  for (const auto& [name, count] : counts) categories.push_back({name, count});
  std::stable_partition(categories.begin(), categories.end(), [](const CategoryCount& c) { return !c.name.empty(); });

  countUserLists();
  refreshVisible();
  if (!findTexture(selectedId)) selectedId.clear();
  startThumbnailWorkers();

  if (session.missing.empty()) return;
  // A request may list many textures; one set of the catalog's ids instead of a scan for each.
  std::unordered_set<std::string_view> ids;
  ids.reserve(catalog.size());
  for (const TextureInfo& t : catalog) ids.insert(t.id);
  for (const MissingTexture& missing : session.missing) {
    if (!ids.contains(missing.id) || isDownloaded(missing.id, missing.quality)) continue;
    ++autoQueuedCount;
    enqueueDownload(missing.id, missing.quality, false);
  }
}
