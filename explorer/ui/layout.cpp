// The window's layout (header, body with its three columns, footer) and the header with the
// language switch.
#include <string>
#include <utility>

#include "explorer/app/app.h"
#include "explorer/ui/panel.h"
#include "plugin/data_folder.h"

void App::drawWindow() {
  const float s = displayScale();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground;
  // No background of its own: the frame is cleared to the same colour, and under a software
  // rasteriser a layer of blended fill across the whole window is a good part of a frame.
  ImGui::Begin("##main", nullptr, flags);
  // The root has taken its zero padding; what opens inside it (tooltips, combo lists) gets the
  // normal one, and every panel sets its own.
  ImGui::PopStyleVar(2);
  tooltipPending = false;
  tooltipShown = std::move(tooltipThisFrame);
  tooltipThisFrame.clear();

  // The spacing in force when the header ends is the gap between header and body.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * s, 6 * s));
  drawHeader();
  const float bodyHeight = ImGui::GetContentRegionAvail().y - 52 * s;

  // Columns and footer touch each other.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  handleShortcuts();
  drawSidebar(180 * s, bodyHeight);
  ImGui::SameLine();
  drawGrid(ImGui::GetContentRegionAvail().x - 400 * s, bodyHeight);
  ImGui::SameLine();
  drawPreviewPanel(400 * s, bodyHeight);
  ImGui::PopStyleVar();

  drawFooter();
  ImGui::PopStyleVar();
  ImGui::End();
}

void App::showTooltip(bool ready, const std::string& text) {
  if (text.empty()) return;
  if (!ready) {
    tooltipPending = true;
    return;
  }
  ImGui::SetTooltip("%s", text.c_str());
  tooltipThisFrame = text;
  if (tooltipThisFrame != tooltipShown) tooltipPending = true;  // drawn only from the next frame
}

void App::drawHeader() {
  const float s = displayScale();
  beginPanel("header", ImVec2(0, 40 * s), palette::barBackground, ImVec2(12 * s, 8 * s),
             ImGuiWindowFlags_NoScrollbar);
  ImGui::AlignTextToFramePadding();

  ImGui::PushFont(services.headingFont, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::text);
  ImGui::TextUnformatted("Velvra");
  ImGui::PopStyleColor();
  ImGui::PopFont();

  ImGui::SameLine(0, 8 * s);
  std::string subtitle = uiText(spanish, "Elegir textura", "Choose texture");
  if (session.layer != 0) {
    subtitle += " · ";
    subtitle += uiText(spanish, "Capa ", "Layer ");
    subtitle += std::to_string(session.layer);
  }
  ImGui::PushStyleColor(ImGuiCol_Text, palette::mutedText);
  ImGui::TextUnformatted(subtitle.c_str());
  ImGui::PopStyleColor();

  // 58 points of combo and 24 of margin, from the panel's left edge.
  ImGui::SameLine(ImGui::GetWindowWidth() - 82 * s);
  ImGui::SetNextItemWidth(58 * s);
  static const char* const languages[] = {"EN", "ES"};
  const int current = spanish ? 1 : 0;
  if (ImGui::BeginCombo("##lang", languages[current])) {
    for (int i = 0; i < 2; ++i) {
      ImGui::PushID(i);
      if (ImGui::Selectable(languages[i], i == current)) pickLanguage(i == 1);
      if (i == current) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  // Chosen after the switch: right after it the note is already in the new language.
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", uiText(spanish, "El Inspector cambia de idioma al reiniciar Resolve.",
                                   "The Inspector changes language when Resolve restarts."));
  }

  ImGui::PopStyleVar();
  ImGui::EndChild();
}

void App::pickLanguage(bool spanishPicked) {
  // The language shown may be the system's, with no lang file yet: picking it makes it the
  // user's choice, which the effect reads too.
  if (spanishPicked != spanish || !vlv::languageFileHasWord()) writeLanguage(spanishPicked);
}

void App::writeLanguage(bool spanishNow) {
  spanish = spanishNow;
  // A failed write keeps the choice for this run; the next one starts from the old file.
  vlv::writeLanguageFile(spanishNow);
}
