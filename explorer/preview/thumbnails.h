// The thumbnail table: decoded thumbnails become table entries with a GPU image.
#pragma once

#include <memory>
#include <string>

#include "explorer/app/app.h"
#include "plugin/texture.h"

// UI thread only. Stores the picture under the id (a new entry, or replacing the picture of an
// earlier one), taking the texture's pixels over, and queues the entry for its GPU image, which
// App::uploadPendingThumbnails makes in a later step of the frame: until then a new entry has
// image 0 and a replaced one still shows its earlier image. The compositor samples the RGB
// bytes, so it has the picture at once.
void installThumbnail(App& app, const std::string& id, vlv::Texture& texture);

// What a thumbnail worker hands back for one entry: on the UI thread, installs the picture when
// the worker got one.
UiTask thumbnailHandBack(App& app, std::string id, std::shared_ptr<vlv::Texture> texture, bool ok);
