/*
 * Reads a finished session back and prepares what a new one starts from: a folder, request text
 * and a bottom-up RGB frame. judgeSession drives the reading half. It loads result.json, passes
 * the bytes to readResult, and only with a complete choice goes on to check the store file which
 * that choice names. The steps after readResult index name tables and build a file name, so they
 * depend on the ranges it has enforced. Failures come back as text in a reason, a why or a
 * judgement line, except from makeSessionFolder, which returns an empty path. No state is kept
 * between calls.
 */
#include "cli/session_player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "plugin/blend_modes.h"
#include "plugin/effect_params.h"
#include "plugin/file_services.h"
#include "plugin/json_document.h"
#include "plugin/os.h"

// The tool's own decoder: the program's compiles JPEG alone, a user's picture may be a PNG.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

namespace player {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// result.json is a short line; anything near a request's cap is not one the program wrote.
constexpr std::size_t resultFileCap = 1'048'576;
// A picture file larger than this is not a frame anyone means to send.
constexpr std::size_t pictureFileCap = 256u << 20;
// Longest side of a finished frame, which bounds frame.rgb at 2048 × 2048 × 3 = 12,582,912 bytes.
constexpr int frameSideMax = 2048;
constexpr int pictureSideMax = 32768;

// Indexed by the fit number of result.json, so the order is part of the format. A name added here
// also needs a higher limit in readResult, now 2, and the same goes for qualityNames and its limit
// of 1.
const char* const fitNames[] = {"Fill", "Fit", "Stretch"};
const char* const qualityNames[] = {"1080", "4K"};

// Takes whole numbers only: 2 passes, 2.0 is a floating-point value to the JSON library and fails.
// high must not be negative, since it is cast to unsigned below. out may have been written even
// when the answer is false.
bool integerIn(const Json& value, std::int64_t low, std::int64_t high, std::int64_t& out) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    // Compared while still unsigned, because 18446744073709551615 would turn into -1 if it were
    // cast first.
    if (v > static_cast<std::uint64_t>(high)) return false;
    out = static_cast<std::int64_t>(v);
    return out >= low;
  }
  if (!value.is_number_integer()) return false;
  out = value.get<std::int64_t>();
  return out >= low && out <= high;
}

// %g drops trailing zeros, so 50.0 gives "50 %" and 12.5 gives "12.5 %".
std::string percentText(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%g %%", percent);
  return text;
}

}  // namespace

// Messages stay one line whatever a file or a path holds.
std::string oneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character would be
    // negative there and all become question marks.
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return out;
}

std::string displayPath(const fs::path& path) {
  const std::u8string text = path.u8string();
  return oneLine(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

// Checks one member after another and stops at the first that fails, with its reason. The choice
// is built apart and moved into the reading only at the end, so a caller never sees a half-filled
// one.
ResultReading readResult(std::string_view bytes) {
  ResultReading reading;
  const Json root = vlv::parseJsonDocument(bytes);
  if (root.is_discarded()) {
    reading.reason = "result.json is not valid JSON";
    return reading;
  }
  if (!root.is_object()) {
    reading.reason = "result.json is not a JSON object";
    return reading;
  }
  Choice choice;
  const auto id = root.find("id");
  if (id == root.end() || !id->is_string()) {
    reading.reason = "result.json has no \"id\" text";
    return reading;
  }
  choice.id = id->get<std::string>();
  // The id names a store file: one that fails the rule is never used.
  if (!vlv::isValidTextureId(choice.id)) {
    reading.reason = "result.json's \"id\" is not a valid texture id";
    return reading;
  }
  // The pointer to member lets one loop check three fields against their own inclusive limits. A
  // "fit" of 3, for example, is refused as not a whole number from 0 to 2.
  struct Member {
    const char* key;
    std::int64_t high;
    std::int64_t Choice::*field;
  };
  for (const Member m : {Member{"quality", 1, &Choice::quality}, Member{"blend", 12, &Choice::blend},
                         Member{"fit", 2, &Choice::fit}}) {
    const auto value = root.find(m.key);
    if (value == root.end() || !integerIn(*value, 0, m.high, choice.*m.field)) {
      reading.reason = "result.json's \"" + std::string(m.key) + "\" is not a whole number from 0 to " +
                       std::to_string(m.high);
      return reading;
    }
  }
  // Only an absent member means "not given". An "opacity" of null is present but not a number, so
  // it makes the whole result unusable.
  if (const auto opacity = root.find("opacity"); opacity != root.end()) {
    if (!opacity->is_number() || !(opacity->get<double>() >= 0.0 && opacity->get<double>() <= 100.0)) {
      reading.reason = "result.json's \"opacity\" is not a percentage from 0 to 100";
      return reading;
    }
    choice.opacity = opacity->get<double>();
  }
  reading.choice = std::move(choice);
  return reading;
}

// exitCode starts as exitNoChoice, so the early returns need not set it. It changes only once a
// valid choice has led to a store file check.
SessionJudgement judgeSession(const fs::path& sessionFolder, const fs::path& dataFolder) {
  SessionJudgement j;
  const fs::path resultFile = sessionFolder / "result.json";
  std::error_code error;
  if (!fs::exists(resultFile, error)) {
    j.lines.push_back("result.json: none");
    j.lines.push_back("no choice: the session ended without result.json");
    return j;
  }
  const auto bytes = vlv::readFileCapped(resultFile, resultFileCap);
  if (!bytes) {
    j.lines.push_back("no choice: result.json cannot be read");
    return j;
  }
  // Shown before it is judged, so the user also sees the text of a result that is then refused.
  j.lines.push_back("result.json: " + oneLine(*bytes));
  const ResultReading reading = readResult(*bytes);
  if (!reading.choice) {
    j.lines.push_back("no choice: " + reading.reason);
    return j;
  }
  const Choice& c = *reading.choice;
  // readResult has limited quality to 0 or 1, so the narrowing loses nothing and qualityNames is
  // indexed within its bounds.
  const int quality = static_cast<int>(c.quality);
  const std::string blend = vlv::blendModeName(static_cast<int>(c.blend));
  const std::string fit = fitNames[c.fit];
  j.lines.push_back("  id: " + c.id);
  j.lines.push_back("  quality: " + std::to_string(c.quality) + " (" + qualityNames[quality] + ")");
  j.lines.push_back("  blend: " + std::to_string(c.blend) + " (" + blend + ")");
  j.lines.push_back("  fit: " + std::to_string(c.fit) + " (" + fit + ")");
  j.lines.push_back("  opacity: " + (c.opacity ? percentText(*c.opacity) : std::string("not given")));

  const std::string name = vlv::storeFileName(c.id, quality);
  const fs::path storeFile = dataFolder / "cache" / name;
  const vlv::StoreFileCheck check = vlv::checkStoreFile(storeFile);
  const std::string shown = "store file " + displayPath(storeFile);
  // Only the intact case returns from inside the switch; the others add their verdict line and
  // break to the shared exitStoreFile below.
  switch (check.state) {
    case vlv::StoreFileState::intact:
      j.lines.push_back(shown + ": intact, " + std::to_string(check.payloadSize) + " bytes of payload, SHA-256 " +
                        check.headerDigest);
      j.lines.push_back("apply " + c.id + " at " + qualityNames[quality] + " with blend " + blend + ", fit " + fit +
                        ", " + (c.opacity ? "opacity " + percentText(*c.opacity) : "the effect's own opacity"));
      j.exitCode = exitApply;
      return j;
    case vlv::StoreFileState::missing:
      j.lines.push_back(shown + " is missing");
      break;
    case vlv::StoreFileState::unreadable:
      j.lines.push_back(shown + " cannot be read");
      break;
    case vlv::StoreFileState::notStore:
      j.lines.push_back(shown + " is not a store file (too short, or no \"VLX1\")");
      break;
    case vlv::StoreFileState::tooLarge:
      j.lines.push_back(shown + " is too large to be a store file (" + std::to_string(check.payloadSize) +
                        " bytes of payload, more than " + std::to_string(vlv::maxStorePayload) + ")");
      break;
    case vlv::StoreFileState::damaged:
      j.lines.push_back(shown + " is damaged: its payload's SHA-256 is not the header's " + check.headerDigest);
      break;
  }
  j.exitCode = exitStoreFile;
  return j;
}

// Builds the params in two layers, the defaults and then the caller's members, and wraps them with
// the session's own fields. For instance, {"opacity": 50} replaces that one default, and an
// unknown key is simply added. out is written only on success.
bool requestBytes(const RequestPlan& plan, std::string& out, std::string& why) {
  const vlv::EffectParams d;
  Json params = {
      {"blend", d.blend},
      {"fit", d.fit},
      {"opacity", d.opacity},
      {"protectShadows", d.protectShadows},
      {"protectHighlights", d.protectHighlights},
      {"softness", d.softness},
      {"invert", d.invert},
      {"blackPoint", d.blackPoint},
      {"whitePoint", d.whitePoint},
      {"gamma", d.gamma},
      {"contrast", d.contrast},
      {"saturation", d.saturation},
      {"tint", d.tint},
      {"tintAmount", d.tintAmount},
      {"posX", d.posX},
      {"posY", d.posY},
      {"scale", d.scale},
      {"rotation", d.rotation},
      {"flipH", d.flipH},
      {"flipV", d.flipV},
      {"tile", d.tile},
  };
  // Empty text is no valid JSON, so "no extras" has to be told apart before parsing.
  if (!plan.paramsJson.empty()) {
    Json extra = vlv::parseJsonDocument(plan.paramsJson);
    if (extra.is_discarded() || !extra.is_object()) {
      why = "--params is not a JSON object";
      return false;
    }
    // Put over the defaults as given, odd values included: the player may try what the program refuses.
    for (auto&& [key, value] : extra.items()) params[key] = std::move(value);
  }
  // Json::array() makes an empty list come out as [] instead of null. Each pair becomes a
  // two-element array, so "abc" with quality 1 is written as ["abc", 1].
  Json missing = Json::array();
  for (const auto& [id, quality] : plan.missing) missing.push_back({id, quality});
  const Json request = {{"layer", plan.layer},   {"current", plan.currentId}, {"quality", plan.quality},
                        {"hwnd", 0},             {"missing", missing},        {"params", params},
                        {"frameW", plan.frameW}, {"frameH", plan.frameH}};
  // With the replace handler, text that is not valid UTF-8 gets replacement characters; the
  // default handler would throw here.
  out = request.dump(2, ' ', false, Json::error_handler_t::replace);
  return true;
}

// Decodes, scales and then flips. frame is touched only after the first two have succeeded, so a
// failed call leaves the caller's frame as it was.
bool frameFromPicture(const fs::path& picture, Frame& frame, std::string& why) {
  // The cap of 268,435,456 bytes also keeps the size within the int that stb_image takes.
  const auto bytes = vlv::readFileCapped(picture, pictureFileCap);
  if (!bytes) {
    why = "cannot be read";
    return false;
  }
  // When the header cannot be read, the test below is false and the full decode runs anyway; its
  // failure then supplies the reason.
  int w = 0, h = 0, channels = 0;
  // Asked first, so a picture of absurd size is refused before its pixels are allocated.
  if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes->data()), static_cast<int>(bytes->size()), &w,
                            &h, &channels) &&
      (w > pictureSideMax || h > pictureSideMax)) {
    why = "is larger than " + std::to_string(pictureSideMax) + " pixels a side";
    return false;
  }
  // The final 3 asks for RGB whatever the file holds: grey is spread over three channels and alpha
  // is dropped. channels still receives the file's own count, so it must not be used to size the
  // buffer.
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes->data()),
                                          static_cast<int>(bytes->size()), &w, &h, &channels, 3);
  if (!pixels) {
    why = std::string("does not decode as PNG or JPEG (") + stbi_failure_reason() + ")";
    return false;
  }
  int outW = w, outH = h;
  if (w > frameSideMax || h > frameSideMax) {
    // The longer side sets the scale for both: 4000 × 3000 gives 0.512 and so 2048 × 1536. The
    // lower clamp is for thin pictures, as 30000 × 5 would otherwise round to a height of 0.
    const double scale = static_cast<double>(frameSideMax) / std::max(w, h);
    outW = std::clamp(static_cast<int>(std::lround(w * scale)), 1, frameSideMax);
    outH = std::clamp(static_cast<int>(std::lround(h * scale)), 1, frameSideMax);
  }
  // Holds the picture top row first, as the decoder delivers it, until the flip below.
  std::string top(static_cast<std::size_t>(outW) * static_cast<std::size_t>(outH) * 3, '\0');
  if (outW == w && outH == h) {
    std::copy_n(pixels, top.size(), reinterpret_cast<stbi_uc*>(top.data()));
  } else if (!stbir_resize_uint8(pixels, w, h, 0, reinterpret_cast<unsigned char*>(top.data()), outW, outH, 0, 3)) {
    // pixels belongs to this function from the decode on, so this early return has to free it as
    // the normal path does.
    stbi_image_free(pixels);
    why = "could not be scaled down";
    return false;
  }
  stbi_image_free(pixels);
  // frame.rgb starts with the bottom row.
  const std::size_t row = static_cast<std::size_t>(outW) * 3;
  frame.rgb.resize(top.size());
  for (int y = 0; y < outH; ++y) {
    // With three rows, y = 0 takes source row 2 and y = 2 takes row 0. Rows are packed without
    // padding, so the result is exactly width × height × 3 bytes.
    std::copy_n(top.data() + static_cast<std::size_t>(outH - 1 - y) * row, row,
                frame.rgb.data() + static_cast<std::size_t>(y) * row);
  }
  frame.width = outW;
  frame.height = outH;
  return true;
}

// Tries up to 16 names, each ending in eight hex digits from four random bytes.
fs::path makeSessionFolder() {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return {};
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[4] = {};
    if (!vlv::os::randomBytes(random, sizeof random)) return {};
    const fs::path folder = base / ("velvra-session-" + vlv::hexLower(random, sizeof random));
    // create_directory gives false without an error when the folder already exists, and then
    // another name is tried. A folder that was there before is therefore never returned, while a
    // real error ends the search at once.
    if (fs::create_directory(folder, error)) return folder;
    if (error) return {};
  }
  return {};
}

}  // namespace player
