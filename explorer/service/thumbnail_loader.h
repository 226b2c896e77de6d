// Thumbnails: a disk cache in the data folder in front of the service. Worker threads only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "explorer/service/catalog_types.h"

inline constexpr std::size_t thumbnailCap = 2'097'152;

// The "thumbs" folder of the data folder; made when the first thumbnail is cached.
std::filesystem::path thumbsFolder();

// <id>_<first 12 characters of the 4K digest>.jpg: a texture whose 4K file changes gets a new
// cache file.
std::filesystem::path thumbnailCachePath(const TextureInfo& info);

// The thumbnail's bytes from the cache, else from the service (then cached as they came). Fails
// without reading or asking anything when the 4K digest is not hexadecimal. Of the entry, only
// the id and the 4K digest are read.
std::optional<std::string> fetchThumbnail(const TextureInfo& info);
