/*
 * Asks fontconfig for a regular sans-serif font file and a heavier one of the same family for
 * headings. findGuiFontFiles loads the library through fontconfig(), then makes two searches, each
 * a pattern from request() handed to bestFace(), which accepts a match only if it is upright,
 * loadable and of the wanted family. The second search depends on the family the first one found.
 * The helpers call through fc without testing it, so fontconfig() must have returned non-null
 * first. Whatever fails leaves the corresponding path empty.
 */
#include "fonts_linux.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <strings.h>

namespace {

// fontconfig is loaded by the font search, on its start-up thread, not by the program's start.
struct Fontconfig {
  // decltype takes each signature from the header without referring to the function itself, so the
  // program needs no link to the library.
  decltype(&FcInitLoadConfigAndFonts) initLoadConfigAndFonts;
  decltype(&FcConfigDestroy) configDestroy;
  decltype(&FcConfigSubstitute) configSubstitute;
  decltype(&FcDefaultSubstitute) defaultSubstitute;
  decltype(&FcFontMatch) fontMatch;
  decltype(&FcPatternCreate) patternCreate;
  decltype(&FcPatternDestroy) patternDestroy;
  decltype(&FcPatternAddString) patternAddString;
  decltype(&FcPatternAddInteger) patternAddInteger;
  decltype(&FcPatternAddBool) patternAddBool;
  decltype(&FcPatternGetBool) patternGetBool;
  decltype(&FcPatternGetInteger) patternGetInteger;
  decltype(&FcPatternGetString) patternGetString;
};

// A null library, left by a failed dlopen, also gives false, so the caller needs no check of its
// own.
template <typename Function>
bool bind(void* library, const char* name, Function& to) {
  void* found = library != nullptr ? dlsym(library, name) : nullptr;
  to = reinterpret_cast<Function>(found);
  return found != nullptr;
}

// Written once, inside fontconfig()'s call_once; read only by callers it has returned to.
const Fontconfig* fc = nullptr;

// nullptr without a usable fontconfig: the GUI library's built-in font is used then.
const Fontconfig* fontconfig() {
  static std::once_flag once;
  static Fontconfig library{};
  std::call_once(once, [] {
    void* so = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);  // never closed
    Fontconfig& f = library;
    // Stops at the first missing symbol; fc then stays null and the partly filled table is never
    // used.
    const bool ok = bind(so, "FcInitLoadConfigAndFonts", f.initLoadConfigAndFonts) &&
                    bind(so, "FcConfigDestroy", f.configDestroy) &&
                    bind(so, "FcConfigSubstitute", f.configSubstitute) &&
                    bind(so, "FcDefaultSubstitute", f.defaultSubstitute) &&
                    bind(so, "FcFontMatch", f.fontMatch) &&
                    bind(so, "FcPatternCreate", f.patternCreate) &&
                    bind(so, "FcPatternDestroy", f.patternDestroy) &&
                    bind(so, "FcPatternAddString", f.patternAddString) &&
                    bind(so, "FcPatternAddInteger", f.patternAddInteger) &&
                    bind(so, "FcPatternAddBool", f.patternAddBool) &&
                    bind(so, "FcPatternGetBool", f.patternGetBool) &&
                    bind(so, "FcPatternGetInteger", f.patternGetInteger) &&
                    bind(so, "FcPatternGetString", f.patternGetString);
    if (ok) fc = &library;
  });
  return fc;
}

struct Face {
  std::filesystem::path file;
  std::string family;
  // On fontconfig's own scale, where regular is 80 and bold 200.
  int weight = 0;
};

const char* text(const FcChar8* s) { return reinterpret_cast<const char*>(s); }

// A missing scalable flag or format refuses the face, while a missing index counts as the first
// face.
bool loadableOutline(FcPattern* match) {
  FcBool scalable = FcFalse;
  int index = 0;
  FcChar8* format = nullptr;
  if (fc->patternGetBool(match, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) return false;
  // The library loads the first face of a file only.
  if (fc->patternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch && index != 0) return false;
  if (fc->patternGetString(match, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
  return std::strcmp(text(format), "TrueType") == 0 || std::strcmp(text(format), "CFF") == 0;
}

// A face can list several family names, for example in different languages, so each is compared
// until the index runs out. Case is ignored, as fontconfig does in its own family matching.
bool hasFamily(FcPattern* match, const std::string& family) {
  FcChar8* name = nullptr;
  for (int i = 0; fc->patternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    if (strcasecmp(text(name), family.c_str()) == 0) return true;
  }
  return false;
}

// fontconfig always answers with its closest face, so the caller checks what it got.
std::optional<Face> bestFace(FcConfig* config, FcPattern* pattern, const std::string& family) {
  // Both substitutions have to come before the match: the first applies the user's configuration,
  // such as which family "sans-serif" stands for, and the second fills in what is still unset.
  fc->configSubstitute(config, pattern, FcMatchPattern);
  fc->defaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = fc->fontMatch(config, pattern, &result);
  // The pattern is consumed here on every path, so callers must not use or destroy it afterwards.
  fc->patternDestroy(pattern);
  if (!match) return std::nullopt;

  std::optional<Face> face;
  FcChar8* file = nullptr;
  FcChar8* firstFamily = nullptr;
  int weight = 0;
  // A match that states no slant is taken as upright.
  int slant = FC_SLANT_ROMAN;
  fc->patternGetInteger(match, FC_SLANT, 0, &slant);
  if (loadableOutline(match) && slant == FC_SLANT_ROMAN &&
      fc->patternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
      fc->patternGetString(match, FC_FAMILY, 0, &firstFamily) == FcResultMatch &&
      fc->patternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch &&
      (family.empty() || hasFamily(match, family))) {
    // The strings belong to match, so they are copied into the Face before match is destroyed.
    // With no family asked for, the match's first name is kept for the heading search.
    face = Face{std::filesystem::path(text(file)), family.empty() ? text(firstFamily) : family, weight};
  }
  fc->patternDestroy(match);
  return face;
}

// The caller owns the returned pattern; here it passes straight to bestFace, which destroys it.
FcPattern* request(const char* family, int weight) {
  FcPattern* pattern = fc->patternCreate();
  fc->patternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  fc->patternAddInteger(pattern, FC_WEIGHT, weight);
  fc->patternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  fc->patternAddBool(pattern, FC_SCALABLE, FcTrue);
  return pattern;
}

}  // namespace

GuiFontFiles findGuiFontFiles() {
  GuiFontFiles files;
  if (fontconfig() == nullptr) return files;
  FcConfig* config = fc->initLoadConfigAndFonts();
  if (!config) return files;

  const auto regular = bestFace(config, request("sans-serif", FC_WEIGHT_REGULAR), {});
  // The closest face may still be far from regular, so only weights from book to medium, 75 to
  // 100, are accepted. Without a regular font no heading is searched for.
  if (regular && regular->weight >= FC_WEIGHT_BOOK && regular->weight <= FC_WEIGHT_MEDIUM) {
    files.regular = regular->file;
    // Where the family has no semibold, its bold still reads as a heading; anything lighter is
    // the regular face again, and then headings use the regular font.
    const auto heading = bestFace(config, request(regular->family.c_str(), FC_WEIGHT_SEMIBOLD), regular->family);
    // A bold of 200 lies within 180 to 205 and passes. A heading in the same file as the regular
    // font is dropped, since loading that file again would give the same first face.
    if (heading && heading->weight >= FC_WEIGHT_SEMIBOLD && heading->weight <= FC_WEIGHT_EXTRABOLD &&
        heading->file != regular->file) {
      files.heading = heading->file;
    }
  }
  // The paths in files are copies and outlive the configuration.
  fc->configDestroy(config);
  return files;
}
