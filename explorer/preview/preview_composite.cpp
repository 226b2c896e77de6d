// The after picture of the preview: the shown texture's thumbnail composited over the frame, made
// again only when what it shows changes.
#include <cstdio>
#include <string>
#include <vector>

#include "explorer/app/app.h"
#include "plugin/compositor.h"

void App::compositePreview() {
  if (session.frameW == 0) return;
  const std::string_view shownId = previewedId();
  const auto thumbnail = thumbnails.find(shownId);
  const TextureInfo* entry = findTexture(shownId);
  // A picture on its way back from the cache is composited when it lands.
  if (thumbnail == thumbnails.end() || !thumbnail->second.hasPixels() || !entry) return;

  // A hovered texture shows its own recommendation with the panel's opacity.
  std::int32_t mode = previewMode;
  std::int32_t fit = previewFit;
  if (shownId != selectedId) recommendedSettings(*entry, mode, fit);
  char settings[96];
  std::snprintf(settings, sizeof settings, "|%d|%d|%f", mode, fit, static_cast<double>(previewOpacity));
  std::string key(shownId);
  key += settings;
  if (key == previewKey) return;
  previewKey = std::move(key);

  EffectParams params = session.params;
  params.blend = mode;
  params.fit = fit;
  params.opacity = previewOpacity / 100.0f;
  const ThumbnailImage& picture = thumbnail->second;
  const std::vector<vlv::PreviewLayer> layers = {vlv::prepareLayer(
      {picture.width, picture.height, picture.pixels.data()}, params, session.frameW, session.frameH)};
  // The compositor reads the frame's file bytes as they were read.
  const vlv::FrameView frame{session.frameW, session.frameH, nullptr, session.frameRgb.data()};
  // Kept between composites: a fresh 8 MB buffer each time costs the UI thread its page faults.
  static std::vector<std::uint8_t> rgba;  // UI thread only
  vlv::compositeDisplay(layers, frame, rgba);
  if (previewImage == 0) {
    if (services.createGpuImage) previewImage = services.createGpuImage(session.frameW, session.frameH, rgba.data());
  } else if (services.updateGpuImage) {
    services.updateGpuImage(previewImage, session.frameW, session.frameH, rgba.data());
  }
}
