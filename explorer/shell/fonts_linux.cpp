#include "fonts_linux.h"

#include <fontconfig/fontconfig.h>

#include <cstring>
#include <optional>
#include <string>
#include <strings.h>

namespace {

struct Face {
  std::filesystem::path file;
  std::string family;
  int weight = 0;
};

const char* text(const FcChar8* s) { return reinterpret_cast<const char*>(s); }

bool loadableOutline(FcPattern* match) {
  FcBool scalable = FcFalse;
  int index = 0;
  FcChar8* format = nullptr;
  if (FcPatternGetBool(match, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) return false;
  // The library loads the first face of a file only.
  if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch && index != 0) return false;
  if (FcPatternGetString(match, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
  return std::strcmp(text(format), "TrueType") == 0 || std::strcmp(text(format), "CFF") == 0;
}

bool hasFamily(FcPattern* match, const std::string& family) {
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    if (strcasecmp(text(name), family.c_str()) == 0) return true;
  }
  return false;
}

// fontconfig always answers with its closest face, so the caller checks what it got.
std::optional<Face> bestFace(FcConfig* config, FcPattern* pattern, const std::string& family) {
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return std::nullopt;

  std::optional<Face> face;
  FcChar8* file = nullptr;
  FcChar8* firstFamily = nullptr;
  int weight = 0;
  int slant = FC_SLANT_ROMAN;
  FcPatternGetInteger(match, FC_SLANT, 0, &slant);
  if (loadableOutline(match) && slant == FC_SLANT_ROMAN &&
      FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
      FcPatternGetString(match, FC_FAMILY, 0, &firstFamily) == FcResultMatch &&
      FcPatternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch &&
      (family.empty() || hasFamily(match, family))) {
    face = Face{std::filesystem::path(text(file)), family.empty() ? text(firstFamily) : family, weight};
  }
  FcPatternDestroy(match);
  return face;
}

FcPattern* request(const char* family, int weight) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pattern, FC_WEIGHT, weight);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  return pattern;
}

}  // namespace

GuiFontFiles findGuiFontFiles() {
  GuiFontFiles files;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return files;

  const auto regular = bestFace(config, request("sans-serif", FC_WEIGHT_REGULAR), {});
  if (regular && regular->weight >= FC_WEIGHT_BOOK && regular->weight <= FC_WEIGHT_MEDIUM) {
    files.regular = regular->file;
    // Where the family has no semibold, its bold still reads as a heading; anything lighter is
    // the regular face again, and then headings use the regular font.
    const auto heading = bestFace(config, request(regular->family.c_str(), FC_WEIGHT_SEMIBOLD), regular->family);
    if (heading && heading->weight >= FC_WEIGHT_SEMIBOLD && heading->weight <= FC_WEIGHT_EXTRABOLD &&
        heading->file != regular->file) {
      files.heading = heading->file;
    }
  }
  FcConfigDestroy(config);
  return files;
}
