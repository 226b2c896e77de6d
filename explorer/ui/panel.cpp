#include "panel.h"

#include "explorer/app/gui_internals.h"

#include <cfloat>
#include <cstdio>

namespace {

constexpr std::string_view ellipsis = "…";

float measuredWidth(std::string_view text) {
  return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

// The last UTF-8 character off the end: its continuation bytes, then the byte before them.
void dropLastCharacter(std::string& text) {
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty()) text.pop_back();
}

}  // namespace

bool beginPanel(const char* id, ImVec2 size, ImU32 background, ImVec2 padding, ImGuiWindowFlags flags) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, background);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  const bool visible = ImGui::BeginChild(id, size, ImGuiChildFlags_AlwaysUseWindowPadding, flags);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  const float s = displayScale();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * s, 6 * s));
  return visible;
}

bool primaryButton(const char* label, bool enabled, float width) {
  ImGui::PushStyleColor(ImGuiCol_Button, palette::accent);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette::accentHover);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette::accentPressed);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::textOnAccent);
  if (!enabled) ImGui::BeginDisabled();
  const bool pressed = ImGui::Button(label, ImVec2(width, 0));
  if (!enabled) ImGui::EndDisabled();
  ImGui::PopStyleColor(4);
  return pressed;
}

std::string clippedText(float maxWidth, std::string_view text) {
  // One bounded pass finds where the text passes maxWidth + 1: every longer copy is too wide
  // even before "…" is added, so the shortening below starts there instead of at the end of a
  // text that may be megabytes long. The widths compared are still whole-text measurements.
  const char* end = text.data() + text.size();
  const char* stop = end;
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const ImVec2 bounded = font->CalcTextSizeA(size, maxWidth + 1.0f, -1.0f, text.data(), end, &stop);
  if (stop == end && static_cast<float>(static_cast<int>(bounded.x + 0.99999f)) <= maxWidth) {
    return std::string(text);
  }

  std::string copy(text.data(), static_cast<std::size_t>(stop - text.data()));
  while (!copy.empty()) {
    copy += ellipsis;
    const bool fits = measuredWidth(copy) <= maxWidth;
    copy.resize(copy.size() - ellipsis.size());
    if (fits) break;
    dropLastCharacter(copy);
  }
  copy += ellipsis;
  return copy;
}

void drawText(ImDrawList* drawList, ImVec2 position, ImU32 colour, std::string_view text) {
  drawList->AddText(position, colour, text.data(), text.data() + text.size());
  if (GImGui->LogEnabled) ImGui::LogRenderedText(&position, text.data(), text.data() + text.size());
}

void drawTextClipped(ImDrawList* drawList, ImVec2 position, float maxWidth, ImU32 colour, std::string_view text) {
  // Most texts fit: drawn from the caller's bytes, without a copy.
  if (text.size() < 4096 && measuredWidth(text) <= maxWidth) {
    drawText(drawList, position, colour, text);
    return;
  }
  drawText(drawList, position, colour, clippedText(maxWidth, text));
}

std::string formatSize(std::uint64_t bytes) {
  char buffer[32];
  if (bytes > 102399) {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  } else {
    std::snprintf(buffer, sizeof buffer, "%d KB", static_cast<int>(static_cast<double>(bytes) / 1024.0 + 0.5));
  }
  return buffer;
}
