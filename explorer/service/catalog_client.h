// Getting the catalog: from the service, else from the copy of its last good answer.
// Background threads only (the catalog job).
#pragma once

#include <filesystem>
#include <vector>

#include "explorer/service/catalog_types.h"
#include "explorer/service/service_errors.h"

inline constexpr std::size_t catalogCap = 4'194'304;

// catalog.json in the data folder.
std::filesystem::path catalogCachePath();

// GET /v1/catalog into the list; a 200 that parses is also written to catalog.json as it came.
// A 200 that does not parse is "bad_data" and leaves catalog.json alone.
ServiceResult fetchCatalog(std::vector<TextureInfo>& list);

// catalog.json into the list; false when it is missing, unreadable, over the cap or no catalog.
bool loadCachedCatalog(std::vector<TextureInfo>& list);

// What the catalog job hands to the UI thread.
struct CatalogOutcome {
  std::vector<TextureInfo> list;
  ServiceResult fetch;
  bool offline = false;  // the fetch failed and the local copy was used
};

// The catalog job's background part: the service first, the local copy after any failure.
CatalogOutcome loadCatalog();
