// The catalog document: the body of the service's catalog answer and the content of catalog.json.
#pragma once

#include <string_view>
#include <vector>

#include "explorer/service/catalog_types.h"

// Parses a catalog document into the list. False, with the list untouched, unless the text is a
// JSON object whose "textures" is an array; otherwise the list is replaced by the valid entries in
// document order (invalid ones dropped one by one) and the result is true, even when none is left.
bool parseCatalog(std::string_view text, std::vector<TextureInfo>& list);
