/*
 * Prepares the current ImGui context for both shells, so the context must exist before either
 * function runs. One function fills the global style, the other adds faces to the font atlas. They
 * can run in either order, because the fonts carry no size and take it from the style when drawn.
 */
#include "gui_setup.h"

#include <imgui.h>

#include <string>
#include <system_error>

void applyGuiStyle(float displayScale) {
  ImGui::GetIO().IniFilename = nullptr;

  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowRounding = 0;
  style.WindowBorderSize = 0;
  style.ChildRounding = 0;
  style.ChildBorderSize = 0;
  style.PopupRounding = 5;
  style.FramePadding = ImVec2(10, 5);
  style.FrameRounding = 5;
  style.FrameBorderSize = 1;
  style.ScrollbarSize = 12;
  style.GrabRounding = 5;
  // Multiplies the sizes already in the style, so it follows the assignments: at scale 1.5 the
  // scrollbar's 12 becomes 18. A second call would scale the sizes not set above again.
  style.ScaleAllSizes(displayScale);
  style.FontScaleDpi = displayScale;
  style.FontSizeBase = 15;

  struct Slot {
    ImGuiCol slot;
    int r, g, b;
  };
  // WindowBg matches clearColour in the header (29/255 is about 0.114); change them together.
  static constexpr Slot colours[] = {
      {ImGuiCol_Text, 217, 217, 222},          {ImGuiCol_TextDisabled, 141, 141, 150},
      {ImGuiCol_WindowBg, 29, 29, 32},         {ImGuiCol_PopupBg, 36, 36, 40},
      {ImGuiCol_Border, 54, 54, 60},           {ImGuiCol_FrameBg, 44, 44, 49},
      {ImGuiCol_FrameBgHovered, 52, 52, 58},   {ImGuiCol_FrameBgActive, 58, 58, 65},
      {ImGuiCol_ScrollbarBg, 29, 29, 32},      {ImGuiCol_ScrollbarGrab, 60, 60, 67},
      {ImGuiCol_CheckMark, 224, 135, 58},      {ImGuiCol_SliderGrab, 224, 135, 58},
      {ImGuiCol_SliderGrabActive, 238, 154, 80}, {ImGuiCol_Button, 44, 44, 49},
      {ImGuiCol_ButtonHovered, 56, 56, 62},    {ImGuiCol_ButtonActive, 68, 68, 75},
      {ImGuiCol_Header, 68, 56, 44},           {ImGuiCol_HeaderHovered, 80, 64, 48},
      {ImGuiCol_HeaderActive, 92, 72, 52},
  };
  for (const Slot& c : colours) {
    style.Colors[c.slot] = ImVec4(static_cast<float>(c.r) / 255.0f, static_cast<float>(c.g) / 255.0f,
                                  static_cast<float>(c.b) / 255.0f, 1.0f);
  }
}

namespace {

ImFont* addFontFile(const std::filesystem::path& file) {
  // With an error code, a failed file query gives false instead of throwing.
  std::error_code error;
  if (file.empty() || !std::filesystem::is_regular_file(file, error)) return nullptr;
  // ImGui takes file names as UTF-8, also on Windows.
  const std::u8string utf8 = file.u8string();
  const std::string name(utf8.begin(), utf8.end());
  return ImGui::GetIO().Fonts->AddFontFromFileTTF(name.c_str(), 0.0f);
}

}  // namespace

ImFont* loadGuiFonts(const std::filesystem::path& regularFile, const std::filesystem::path& headingFile) {
  ImFont* regular = addFontFile(regularFile);
  // Added before the heading, since ImGui draws with the atlas's first font by default.
  if (!regular) regular = ImGui::GetIO().Fonts->AddFontDefault();
  ImFont* heading = addFontFile(headingFile);
  return heading ? heading : regular;
}
