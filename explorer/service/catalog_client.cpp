/*
 * Both routes to the catalog, the service and the local file, end in parseCatalog and share
 * catalogCap. The body is saved exactly as received, so a later offline start applies the same
 * entry checks to it.
 */
#include "catalog_client.h"

#include "explorer/service/catalog_document.h"
#include "explorer/service/http_transport.h"
#include "plugin/data_folder.h"
#include "plugin/file_services.h"
#include "plugin/service_url.h"

std::filesystem::path catalogCachePath() { return vlv::dataFolder() / "catalog.json"; }

ServiceResult fetchCatalog(std::vector<TextureInfo>& list) {
  const HttpResponse response = httpRequest("GET", vlv::serviceBaseUrl() + "/v1/catalog", {}, {}, catalogCap, {}, {}, catalogLimits);
  if (response.status != 200) return resultFromResponse(response);
  if (!parseCatalog(response.body, list)) return {false, std::string(errorCode::badData)};
  // A failed write only costs the offline copy.
  vlv::writeFileAtomic(catalogCachePath(), response.body, vlv::WriteSync::cache);
  return {true, {}};
}

bool loadCachedCatalog(std::vector<TextureInfo>& list) {
  const auto bytes = vlv::readFileCapped(catalogCachePath(), catalogCap);
  return bytes && parseCatalog(*bytes, list);
}

CatalogOutcome loadCatalog() {
  CatalogOutcome outcome;
  outcome.fetch = fetchCatalog(outcome.list);
  // parseCatalog leaves the list untouched on failure, so the fallback starts from an empty list,
  // which stays empty if it fails too.
  if (!outcome.fetch.ok) outcome.offline = loadCachedCatalog(outcome.list);
  return outcome;
}
