// Store presence for catalog entries: the catalog's digest decides whether a store file is the
// texture the service offers now.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "explorer/service/catalog_types.h"

// The header digest of the entry's store file for quality 0 or 1, or empty (see vlv::storedDigest).
std::string storedDigest(const TextureInfo& info, int quality);

// True when the store file's header digest equals the entry's sha256 for that quality.
bool isStored(const TextureInfo& info, int quality);

// isStored for both qualities of every entry of the list, in its order, with the same answers:
// the store folder is resolved and listed once, and only the files found there are opened.
std::vector<std::array<bool, 2>> storedQualities(const std::vector<TextureInfo>& list);
