// The preview column and the selection it shows.
#include "explorer/app/app.h"
#include "explorer/ui/panel.h"
#include "plugin/blend_modes.h"

void App::drawPreviewPanel(float width, float height) {
  const float s = displayScale();
  beginPanel("side", ImVec2(width, height), palette::sidebarBackground, ImVec2(12 * s, 12 * s), 0);
  ImGui::PopStyleVar();
  ImGui::EndChild();
}

void App::recommendedSettings(const TextureInfo& entry, std::int32_t& mode, std::int32_t& fit) const {
  mode = session.params.blend;
  fit = session.params.fit;
  // The texture the effect already uses keeps the effect's own settings.
  if (entry.id == session.currentId) return;
  for (int i = 0; i < vlv::blendModeCount; ++i) {
    if (entry.blend == vlv::blendModeName(i)) mode = i;
  }
  if (entry.fit >= 0) fit = entry.fit;
}

void App::selectTexture(const TextureInfo& entry) {
  if (entry.id == selectedId) return;
  selectedId = entry.id;
  if (const TextureInfo* found = findTexture(selectedId)) recommendedSettings(*found, previewMode, previewFit);
}
