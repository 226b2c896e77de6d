// Thumbnails: a disk cache in the data folder in front of the service. Worker threads only.
#pragma once

#include <filesystem>
#include <string>

#include "explorer/service/catalog_types.h"
#include "plugin/texture.h"

inline constexpr std::size_t thumbnailCap = 2'097'152;

// The "thumbs" folder of the data folder; made when the first thumbnail is cached.
std::filesystem::path thumbsFolder();

// <id>_<first 12 characters of the 4K digest>.jpg: a texture whose 4K file changes gets a new
// cache file.
std::filesystem::path thumbnailCachePath(const TextureInfo& info);

enum class ThumbnailOutcome {
  picture,      // decoded
  notAPicture,  // bytes came, from the service, that do not decode
  unavailable,  // no bytes: the service failed, or the 4K digest is not hexadecimal
};

// The thumbnail decoded into picture: from the cache, else from the service. Only a body that
// decodes is cached, so a service that once sent an error page or a cut picture is asked again
// later; a cache file that does not decode is removed and the service asked instead. Fails
// without reading or asking anything when the 4K digest is not hexadecimal. Of the entry, only
// the id and the 4K digest are read. uncached, when given, receives the service's bytes of a
// picture that the cache failed to write, so the caller can keep them instead.
ThumbnailOutcome fetchThumbnail(const TextureInfo& info, vlv::Texture& picture, std::string* uncached = nullptr);
