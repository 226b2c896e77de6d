// The preview column: the user's frame with the shown texture composited over it behind a
// before/after divider, zoomed with the wheel and panned with a drag; the texture's details and
// recommendation, and the three settings handed back to the effect; and the selection it shows.
#include <algorithm>
#include <cstdio>
#include <string>

#include "explorer/app/app.h"
#include "explorer/preview/preview_view.h"
#include "explorer/ui/panel.h"
#include "plugin/blend_modes.h"

namespace {

const char* fitLabel(bool spanish, int fit) {
  switch (fit) {
    case 0:
      return uiText(spanish, "Rellenar", "Fill");
    case 1:
      return uiText(spanish, "Ajustar", "Fit");
    default:
      return uiText(spanish, "Estirar", "Stretch");
  }
}

// A label on a dark pill at the picture's top edge.
void pillLabel(ImDrawList* drawList, const char* text, float x, float top, float s) {
  const ImVec2 size = ImGui::CalcTextSize(text);
  drawList->AddRectFilled(ImVec2(x, top + 6 * s), ImVec2(x + size.x + 10 * s, top + 8 * s + size.y),
                          palette::rgba(0, 0, 0, 160), 3 * s);
  drawText(drawList, ImVec2(x + 5 * s, top + 7 * s), palette::text, text);
}

void mutedWrapped(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, palette::mutedText);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The row's label, then its control from 96 points on, filling the rest of the width.
void controlRow(const char* label, float s) {
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, palette::mutedText);
  ImGui::TextUnformatted(label);
  ImGui::PopStyleColor();
  ImGui::SameLine(84 * s + 12 * s);
  ImGui::SetNextItemWidth(-FLT_MIN);
}

}  // namespace

void App::drawPreviewPanel(float width, float height) {
  const float s = displayScale();
  compositePreview();  // the after picture is current before anything is drawn
  beginPanel("side", ImVec2(width, height), palette::sidebarBackground, ImVec2(12 * s, 12 * s), 0);

  const std::string_view shownId = previewedId();
  const TextureInfo* entry = findTexture(shownId);
  const auto thumbnail = thumbnails.find(shownId);
  const ThumbnailImage* picture =
      thumbnail != thumbnails.end() && thumbnail->second.hasPixels() ? &thumbnail->second : nullptr;
  const bool hasFrame = session.frameW > 0;

  // The stage: the frame's shape (16:9 without one) across the column, leaving room below.
  const float w = ImGui::GetContentRegionAvail().x;
  const float aspect = hasFrame ? static_cast<float>(session.frameH) / static_cast<float>(session.frameW) : 0.5625f;
  const float h = std::max(std::min(height - 250 * s, aspect * w), 1.0f);
  const ImVec2 stage = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("stage", ImVec2(std::max(w, 1.0f), h),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
  const bool held = ImGui::IsItemActive();
  const bool hovered = ImGui::IsItemHovered();
  // Over the stage the wheel zooms the picture instead of scrolling the column.
  ImGui::SetItemKeyOwner(ImGuiKey_MouseWheelY);
  const ImGuiIO& io = ImGui::GetIO();
  // What a press does is settled when it starts: letting go of Ctrl mid-drag keeps panning.
  if (ImGui::IsItemActivated()) previewView.panning = ImGui::IsMouseClicked(ImGuiMouseButton_Middle) || io.KeyCtrl;
  if (!held) previewView.panning = false;
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  drawList->AddRectFilled(stage, ImVec2(stage.x + w, stage.y + h), palette::black, 4 * s);

  // The picture: the frame, else the shown thumbnail, fitted into the stage and centred.
  float pictureW = 0, pictureH = 0;
  if (hasFrame) {
    pictureW = static_cast<float>(session.frameW);
    pictureH = static_cast<float>(session.frameH);
  } else if (picture && picture->image != 0) {
    pictureW = static_cast<float>(picture->width);
    pictureH = static_cast<float>(picture->height);
  }
  if (pictureW > 0 && pictureH > 0) {
    const float k = std::min(h / pictureH, w / pictureW);
    const float pw = k * pictureW;
    const float ph = k * pictureH;
    const float x0 = stage.x + (w - pw) / 2;
    const float y0 = stage.y + (h - ph) / 2;
    const float x1 = x0 + pw;
    const float y1 = y0 + ph;

    // A closer look changes only which part of the picture fills the rectangle.
    if (hovered && io.MouseWheel != 0.0f) {
      zoomAt(previewView, io.MouseWheel, (io.MousePos.x - x0) / pw, (io.MousePos.y - y0) / ph);
    }
    if (held && previewView.panning) panBy(previewView, io.MouseDelta.x / pw, io.MouseDelta.y / ph);
    if (ImGui::IsItemActivated()) {
      pressMovesDivider = !ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
      if (pressMovesDivider) {
        splitBeforePress = splitPos;
      } else {
        fitView(previewView);
        splitPos = splitBeforePress;
      }
    }
    const VisibleUv uv = visibleUv(previewView);
    const bool panHint = previewView.panning || (hovered && io.KeyCtrl);

    if (hasFrame) {
      // Held, the divider follows the mouse even outside the stage. It stays where it is on
      // screen whatever the zoom, so the same spot can be looked at on both sides of it.
      if (held && pressMovesDivider && !previewView.panning) {
        splitPos = std::clamp((io.MousePos.x - x0) / pw, 0.0f, 1.0f);
      }
      if (hovered || held) ImGui::SetMouseCursor(panHint ? ImGuiMouseCursor_ResizeAll : ImGuiMouseCursor_ResizeEW);
      if (frameImage != 0) {
        drawList->AddImage(ImTextureRef(static_cast<ImTextureID>(frameImage)), ImVec2(x0, y0), ImVec2(x1, y1),
                           ImVec2(uv.u0, uv.v0), ImVec2(uv.u1, uv.v1), palette::white);
      }
      if (entry && picture) {
        const float gx = x0 + pw * splitPos;
        const float gu = uv.u0 + (uv.u1 - uv.u0) * splitPos;
        // Right of the divider the composite, left of it the frame, pixel for pixel.
        if (previewImage != 0) {
          drawList->AddImage(ImTextureRef(static_cast<ImTextureID>(previewImage)), ImVec2(gx, y0), ImVec2(x1, y1),
                             ImVec2(gu, uv.v0), ImVec2(uv.u1, uv.v1), palette::white);
        }
        drawList->AddLine(ImVec2(gx, y0), ImVec2(gx, y1), palette::white, 2 * s);
        drawList->AddCircleFilled(ImVec2(gx, (y0 + y1) / 2), 8 * s, palette::white);
        pillLabel(drawList, uiText(spanish, "Antes", "Before"), x0 + 6 * s, y0, s);
        const char* after = uiText(spanish, "Después", "After");
        pillLabel(drawList, after, x1 - ImGui::CalcTextSize(after).x - 16 * s, y0, s);
      }
    } else {
      if (previewView.panning) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
      drawList->AddImage(ImTextureRef(static_cast<ImTextureID>(picture->image)), ImVec2(x0, y0), ImVec2(x1, y1),
                         ImVec2(uv.u0, uv.v0), ImVec2(uv.u1, uv.v1), palette::white);
    }
  }

  ImGui::PushStyleColor(ImGuiCol_Text, palette::mutedText);
  ImGui::TextUnformatted(hasFrame ? uiText(spanish, "Tu fotograma, vista previa aproximada", "Your frame, approximate preview")
                                  : uiText(spanish, "Sin fotograma: solo la textura", "No frame: texture only"));
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0, 4 * s));

  if (!entry) {
    mutedWrapped(uiText(spanish, "Elige una textura para verla sobre tu fotograma.",
                        "Pick a texture to see it on your frame."));
    ImGui::PopStyleVar();
    ImGui::EndChild();
    return;
  }

  ImGui::PushFont(services.headingFont, ImGui::GetStyle().FontSizeBase * 1.15f);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::text);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(entry->name.data(), entry->name.data() + entry->name.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();

  const int q = chosenQuality(entry->id) == 1 ? 1 : 0;
  const TextureQuality& quality = entry->qualities[static_cast<std::size_t>(q)];
  std::string details;
  if (!entry->category.empty()) details = entry->category + " · ";
  details += q == 1 ? "4K " : "1080p ";
  details += std::to_string(quality.width) + "×" + std::to_string(quality.height) + " · " + formatSize(quality.size);
  mutedWrapped(details);

  if (!entry->blend.empty() || entry->fit >= 0) {
    std::string recommended = uiText(spanish, "Recomendado: ", "Recommended: ") + entry->blend;
    if (entry->fit >= 0) {
      if (!entry->blend.empty()) recommended += " · ";
      recommended += fitLabel(spanish, entry->fit);
    }
    mutedWrapped(recommended);
  }

  ImGui::Dummy(ImVec2(0, 4 * s));
  // While another card is hovered the controls keep the selected texture's values, greyed out.
  const bool editable = shownId == selectedId;
  if (!editable) ImGui::BeginDisabled();
  controlRow(uiText(spanish, "Modo", "Mode"), s);
  if (ImGui::BeginCombo("##mode", vlv::blendModeName(previewMode))) {
    for (int i = 0; i < vlv::blendModeCount; ++i) {
      const bool current = i == previewMode;
      if (ImGui::Selectable(vlv::blendModeName(i), current)) previewMode = i;
      if (current) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  controlRow(uiText(spanish, "Opacidad", "Opacity"), s);
  // Held to 0..100 also when a value is typed in (Ctrl+click): the result hands it to the effect.
  if (ImGui::SliderFloat("##op", &previewOpacity, 0.0f, 100.0f, "%.0f", ImGuiSliderFlags_AlwaysClamp)) {
    opacityTouched = true;
  }
  controlRow(uiText(spanish, "Ajuste", "Fit"), s);
  const char* fits[] = {fitLabel(spanish, 0), fitLabel(spanish, 1), fitLabel(spanish, 2)};
  ImGui::Combo("##fit", &previewFit, fits, 3);
  if (!editable) ImGui::EndDisabled();

  ImGui::Dummy(ImVec2(0, 4 * s));
  mutedWrapped(uiText(spanish,
                      "Se aplican a la capa junto con la textura. Lo demás se ajusta en el Inspector.",
                      "These are applied to the layer with the texture. The rest is adjusted in the Inspector."));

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
  // A download's good news gives way to what is now selected; a failure stays until the next one.
  if (status.kind == StatusMessage::Kind::downloaded) status = {};
  if (const TextureInfo* found = findTexture(selectedId)) recommendedSettings(*found, previewMode, previewFit);
}
