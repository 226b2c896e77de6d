// Fetching one texture file of one quality, checking it against the catalog and storing it.
#pragma once

#include "explorer/service/catalog_types.h"
#include "explorer/service/http_transport.h"
#include "explorer/service/service_errors.h"

// Blocking; background threads only. The progress function gets (bytes received, catalog size)
// per chunk and stops the transfer by answering false; stop is asked while the transfer waits
// and ends it by answering true, a stall included. Either makes the result "cancelled".
// Other outcomes: success (the store file is written), "bad_data" (digest differs, nothing
// written), "disk" (the store file could not be written), or the service/transport code.
ServiceResult downloadTexture(const TextureInfo& info, int quality, const ProgressFn& progress,
                              const StopFn& stop = {});
