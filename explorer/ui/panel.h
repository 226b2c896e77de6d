// What every panel of the browser shares: the display scale, the palette, the bilingual text
// rule and the panel helpers.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

// Lengths are points times the display scale S, fixed at start-up in the style's font DPI scale.
inline float displayScale() { return ImGui::GetStyle().FontScaleDpi; }

// Every visible text is a Spanish/English pair chosen at draw time.
inline const char* uiText(bool spanish, const char* es, const char* en) { return spanish ? es : en; }

// Colours drawn or pushed by the interface, RGBA bytes.
namespace palette {
inline constexpr ImU32 rgba(int r, int g, int b, int a = 255) {
  return static_cast<ImU32>(r) | static_cast<ImU32>(g) << 8 | static_cast<ImU32>(b) << 16 |
         static_cast<ImU32>(a) << 24;
}
inline constexpr ImU32 text = rgba(217, 217, 222);
inline constexpr ImU32 mutedText = rgba(141, 141, 150);
inline constexpr ImU32 gridBackground = rgba(29, 29, 32);
inline constexpr ImU32 sidebarBackground = rgba(36, 36, 40);
inline constexpr ImU32 barBackground = rgba(25, 25, 28);  // header and footer
inline constexpr ImU32 cardBackground = rgba(44, 44, 49);
inline constexpr ImU32 outline = rgba(54, 54, 60);
inline constexpr ImU32 accent = rgba(224, 135, 58);
inline constexpr ImU32 accentHover = rgba(238, 154, 80);
inline constexpr ImU32 accentPressed = rgba(200, 116, 44);
inline constexpr ImU32 textOnAccent = rgba(26, 18, 8);
inline constexpr ImU32 errorText = rgba(224, 106, 90);
inline constexpr ImU32 successGreen = rgba(95, 184, 122);
inline constexpr ImU32 checkMark = rgba(13, 31, 19);
inline constexpr ImU32 hoverOutline = rgba(74, 74, 82);
inline constexpr ImU32 badgeBackground = rgba(0, 0, 0, 170);
inline constexpr ImU32 badgeText = rgba(221, 221, 221);
inline constexpr ImU32 progressTrack = rgba(255, 255, 255, 40);
inline constexpr ImU32 white = rgba(255, 255, 255);
inline constexpr ImU32 black = rgba(0, 0, 0);
}  // namespace palette

// Opens a child region with its own background and padding, then pushes the panel's item
// spacing. The caller always pops one style variable and ends the child, whatever the result.
bool beginPanel(const char* id, ImVec2 size, ImU32 background, ImVec2 padding, ImGuiWindowFlags flags);

// Accent-coloured button; true on the frame it is pressed. Dimmed and inert when not enabled.
bool primaryButton(const char* label, bool enabled, float width);

// Adds the text to the draw list, and to the GUI library's text log while one is recording.
void drawText(ImDrawList* drawList, ImVec2 position, ImU32 colour, std::string_view text);

// Draws the text at a screen position, shortened with "…" by whole characters to fit the width.
void drawTextClipped(ImDrawList* drawList, ImVec2 position, float maxWidth, ImU32 colour, std::string_view text);
// The text drawTextClipped would draw, for the current font.
std::string clippedText(float maxWidth, std::string_view text);

// "12.4 MB" above 102399 bytes, else whole KB rounded to the nearest.
std::string formatSize(std::uint64_t bytes);
