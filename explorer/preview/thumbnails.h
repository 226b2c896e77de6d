// The thumbnail table: decoded thumbnails become table entries with a GPU image, and entries far
// from the grid's view give both up again.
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
// the worker got one and the entry is wanted or the table has room; else only its size is kept,
// and the card loads it again when it comes near the view. jpeg: the picture's bytes when the
// disk cache could not keep them. A picture that could not be had is not asked for again.
UiTask thumbnailHandBack(App& app, std::string id, std::shared_ptr<vlv::Texture> texture, bool ok,
                         std::shared_ptr<const std::string> jpeg = {});

// Frees the entry's pixels and GPU image, keeping its size. Only before the frame's drawing.
void releaseThumbnail(App& app, ThumbnailImage& entry);
