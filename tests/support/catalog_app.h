// An App with a catalog of the test's own, installed as the catalog job would install it, after
// the App's own start-up jobs (which meet a closed port in unit tests, and read the user's lists)
// have ended.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "explorer/app/app.h"
#include "plugin/file_services.h"
#include "plugin/texture_store.h"
#include "tests/support/app_frames.h"
#include "tests/support/null_renderer.h"

namespace testing_support {

// A texture whose two files are small made-up payloads; its digests are theirs, so storeTexture
// can put it in the store.
inline TextureInfo textureEntry(std::string id, std::string name, std::string category, std::string blend = "",
                                std::vector<std::string> tags = {}, int fit = -1) {
  TextureInfo t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.category = std::move(category);
  t.blend = std::move(blend);
  t.fit = fit;
  t.tags = std::move(tags);
  for (int q = 0; q < 2; ++q) {
    const std::string payload = t.id + (q == 0 ? "-1080" : "-4k");
    t.qualities[static_cast<std::size_t>(q)] = {1920 * (q + 1), 1080 * (q + 1), 150000u * static_cast<unsigned>(q + 1),
                                                vlv::sha256Hex(payload)};
  }
  return t;
}

// Writes the store file of one quality of an entry made by textureEntry.
inline bool storeTexture(const TextureInfo& t, int quality) {
  const std::string payload = t.id + (quality == 0 ? "-1080" : "-4k");
  return vlv::writeFileAtomic(vlv::storePath(t.id, quality), vlv::buildStoreFile(payload));
}

inline std::unique_ptr<App> appWithCatalog(SessionRequest request, std::vector<TextureInfo> list,
                                           const std::shared_ptr<NullRenderer>& renderer) {
  auto app = std::make_unique<App>(std::move(request), NullRenderer::services(renderer));
  runFramesUntil(*app, [&] { return app->catalogLoaded && app->userListsLoaded; }, 30);
  app->catalogError.clear();
  app->catalogOffline = false;
  app->selectedId = app->session.currentId;  // the empty catalog of the closed port dropped it
  app->installCatalog(std::move(list));
  return app;
}

}  // namespace testing_support
