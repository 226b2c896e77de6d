// The thumbnail table: decoded thumbnails become table entries with a GPU image.
#pragma once

#include <string>

#include "plugin/texture.h"

struct App;

// UI thread only. Stores the picture under the id (a new entry, or replacing the picture and the
// image of an earlier one), taking the texture's pixels over, and uploads an RGBA copy. A failed
// upload leaves image 0; the entry still serves the compositor, which samples the RGB bytes.
void installThumbnail(App& app, const std::string& id, vlv::Texture& texture);
