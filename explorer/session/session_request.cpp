/*
 * Reads the request.json of a session folder into a SessionRequest and, when asked, the raw
 * picture beside it. The file is read up to a size cap, parsed, then converted member by member;
 * an absent member keeps its default, and one of the wrong type refuses the whole document.
 * Everything is collected in a local request that replaces the caller's only on success, so a
 * refusal leaves the caller's as it was. The reason for a failure is worked out afterwards, by
 * looking again at the file or the text.
 */
#include "session_request.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "plugin/file_services.h"
#include "plugin/json_document.h"

namespace {

using Json = nlohmann::json;

// The JSON library's typed conversions, without exceptions. Numbers that do not fit the field
// saturate instead of wrapping. A boolean counts as 0 or 1 for the 32-bit fields only: the
// window handle takes numbers alone.
template <typename Int>
bool toInteger(const Json& value, Int& out) {
  using Limits = std::numeric_limits<Int>;
  switch (value.type()) {
    case Json::value_t::number_integer: {
      const auto v = value.get<std::int64_t>();
      // The parser gives this type to negative numbers: -3000000000 becomes -2147483648 in a
      // 32-bit field.
      out = v < Limits::min() ? Limits::min() : v > Limits::max() ? Limits::max() : static_cast<Int>(v);
      return true;
    }
    case Json::value_t::number_unsigned: {
      const auto v = value.get<std::uint64_t>();
      // Whole numbers without a minus sign arrive here: 3000000000 becomes 2147483647 in a 32-bit
      // field.
      out = v > static_cast<std::uint64_t>(Limits::max()) ? Limits::max() : static_cast<Int>(v);
      return true;
    }
    case Json::value_t::number_float: {
      // The fraction is dropped towards zero, so 2.9 gives 2 and -2.9 gives -2. The bounds are
      // tested before the cast because casting a double that does not fit the integer is
      // undefined. For a 64-bit field the upper limit rounds up to 2^63 as a double, which is why
      // the test is >= and not >.
      const double v = std::trunc(value.get<double>());
      if (v <= static_cast<double>(Limits::min())) out = Limits::min();
      else if (v >= static_cast<double>(Limits::max())) out = Limits::max();
      else out = static_cast<Int>(v);
      return true;
    }
    case Json::value_t::boolean:
      if constexpr (sizeof(Int) != sizeof(std::int32_t)) {
        return false;
      } else {
        out = value.get<bool>() ? 1 : 0;
        return true;
      }
    default:
      return false;
  }
}

bool toFloat(const Json& value, float& out) {
  if (value.is_boolean()) {
    out = value.get<bool>() ? 1.0f : 0.0f;
    return true;
  }
  if (!value.is_number()) return false;
  const double v = value.get<double>();
  // Clamped while still a double, since narrowing a value beyond the float range is undefined:
  // 1e300 becomes FLT_MAX.
  out = static_cast<float>(v < -FLT_MAX ? -FLT_MAX : v > FLT_MAX ? FLT_MAX : v);
  return true;
}

bool toBool(const Json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

bool toString(const Json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// Null means the key is absent. A key present with a JSON null gives a valid pointer, which the
// conversions above then refuse. The pointer looks into the document and lives no longer than it.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool readMissing(const Json& root, std::vector<MissingTexture>& out) {
  const Json* list = member(root, "missing");
  if (!list || list->is_null()) return true;
  if (!list->is_array()) return false;
  for (const Json& entry : *list) {
    if (!entry.is_array() || entry.empty()) return false;
    std::string id;
    if (!toString(entry[0], id)) return false;
    // An id of the wrong form drops only its own entry, while a wrong type refuses the document.
    // The skip comes before the quality is looked at, so such an entry passes even without one.
    if (!vlv::isValidTextureId(id)) continue;
    std::int32_t quality = 0;
    if (entry.size() < 2 || !toInteger(entry[1], quality)) return false;
    // Any quality but 0 means 1, so 7 and -1 both give 1.
    out.push_back({std::move(id), quality != 0 ? 1 : 0});
  }
  return true;
}

bool readParams(const Json& root, EffectParams& p) {
  // Stands in for absent params: every lookup in it misses, so all fields keep their defaults
  // without a separate path.
  static const Json emptyObject = Json::object();
  const Json* found = member(root, "params");
  // Unlike "missing", a null here is refused.
  if (found && !found->is_object()) return false;
  const Json& params = found ? *found : emptyObject;

  struct FloatKey {
    const char* key;
    float EffectParams::*field;
  };
  struct BoolKey {
    const char* key;
    bool EffectParams::*field;
  };
  // Each row ties a JSON key to the field it fills, so a further plain number needs only a row
  // here.
  static constexpr FloatKey floats[] = {
      {"opacity", &EffectParams::opacity},       {"protectShadows", &EffectParams::protectShadows},
      {"protectHighlights", &EffectParams::protectHighlights}, {"softness", &EffectParams::softness},
      {"blackPoint", &EffectParams::blackPoint}, {"whitePoint", &EffectParams::whitePoint},
      {"gamma", &EffectParams::gamma},           {"contrast", &EffectParams::contrast},
      {"saturation", &EffectParams::saturation}, {"tintAmount", &EffectParams::tintAmount},
      {"posX", &EffectParams::posX},             {"posY", &EffectParams::posY},
      {"scale", &EffectParams::scale},           {"rotation", &EffectParams::rotation},
  };
  static constexpr BoolKey bools[] = {
      {"invert", &EffectParams::invert}, {"flipH", &EffectParams::flipH},
      {"flipV", &EffectParams::flipV},   {"tile", &EffectParams::tile},
  };

  if (const Json* v = member(params, "blend")) {
    if (!toInteger(*v, p.blend)) return false;
    // toInteger has already saturated, so a huge number ends at the near limit instead of wrapping
    // into the range: 99 gives 12 and -1 gives 0.
    p.blend = std::clamp(p.blend, 0, 12);
  }
  if (const Json* v = member(params, "fit")) {
    if (!toInteger(*v, p.fit)) return false;
    p.fit = std::clamp(p.fit, 0, 2);
  }
  for (const FloatKey& k : floats) {
    if (const Json* v = member(params, k.key); v && !toFloat(*v, p.*k.field)) return false;
  }
  for (const BoolKey& k : bools) {
    if (const Json* v = member(params, k.key); v && !toBool(*v, p.*k.field)) return false;
  }
  if (const Json* tint = member(params, "tint")) {
    // Elements after the third are ignored. A bad element can leave the tint half filled, which
    // does no harm because the caller drops its local request on failure.
    if (!tint->is_array() || tint->size() < 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
      if (!toFloat((*tint)[i], p.tint[i])) return false;
    }
  }
  return true;
}

}  // namespace

bool parseSessionRequest(std::string_view json, SessionRequest& request) {
  const Json root = vlv::parseJsonDocument(json);
  if (root.is_discarded() || !root.is_object()) return false;

  SessionRequest parsed;
  if (const Json* v = member(root, "layer"); v && !toInteger(*v, parsed.layer)) return false;
  if (const Json* v = member(root, "current"); v && !toString(*v, parsed.currentId)) return false;
  if (const Json* v = member(root, "quality")) {
    std::int32_t quality = 0;
    if (!toInteger(*v, quality)) return false;
    parsed.quality = quality != 0 ? 1 : 0;
  }
  if (const Json* v = member(root, "hwnd"); v && !toInteger(*v, parsed.hostWindow)) return false;
  if (!readMissing(root, parsed.missing)) return false;
  if (!readParams(root, parsed.params)) return false;
  if (const Json* v = member(root, "frameW"); v && !toInteger(*v, parsed.frameW)) return false;
  if (const Json* v = member(root, "frameH"); v && !toInteger(*v, parsed.frameH)) return false;

  // The folder is not part of the JSON, so the caller's is carried over before the assignment
  // replaces everything else.
  parsed.sessionFolder = std::move(request.sessionFolder);
  request = std::move(parsed);
  return true;
}

void readSessionFrame(const std::filesystem::path& folder, SessionRequest& request) {
  const std::int32_t w = request.frameW;
  const std::int32_t h = request.frameH;
  // The sizes are cleared first, so each early return leaves a request without a frame: 0 by 0 and
  // no bytes.
  request.frameW = 0;
  request.frameH = 0;
  request.frameRgb.clear();
  // Tested before the multiplication, where a negative side would turn into a huge unsigned
  // number.
  if (w < 1 || w > frameSideMax || h < 1 || h > frameSideMax) return;

  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  // Three bytes per pixel with no header or padding: 640 by 360 needs exactly 691200 bytes. A
  // shorter or longer file is dropped whole.
  if (!vlv::readFileCapped(folder / "frame.rgb", frameFileCap, request.frameRgb) ||
      request.frameRgb.size() != pixels * 3) {
    request.frameRgb.clear();
    return;
  }
  // Set last, so that sizes other than zero go only with a buffer that matches them.
  request.frameW = w;
  request.frameH = h;
}

namespace {

// Only asked once the file could not be read: the read itself says nothing about why.
std::string unreadableReason(const std::filesystem::path& file) {
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    std::error_code folderError;
    if (!std::filesystem::is_directory(file.parent_path(), folderError)) return "the folder does not exist";
    return "request.json is missing";
  }
  if (!error && std::filesystem::is_directory(status)) return "request.json is not a file";
  const auto size = std::filesystem::file_size(file, error);
  // The limit is spelled out in the text, so it has to change together with requestFileCap.
  if (!error && size > requestFileCap) return "request.json is larger than 1 MiB";
  return "request.json cannot be read";
}

// Only asked once the document was refused, so the parse is repeated on the failure path alone.
std::string refusedReason(std::string_view json) {
  const Json root = vlv::parseJsonDocument(json);
  if (root.is_discarded()) return "request.json is not valid JSON";
  if (!root.is_object()) return "request.json is not a JSON object";
  // What is left once the text has parsed to an object: one of the member conversions refused it.
  return "request.json holds a member of the wrong type or shape";
}

}  // namespace

// A frame that cannot be read does not fail the request; it only leaves the sizes at 0. Without
// FrameRead::now the sizes stay as the JSON gave them, which is what readSessionFrame needs if it
// is called later. why may be null and is written only on failure.
bool readSessionRequest(const std::filesystem::path& folder, SessionRequest& request, FrameRead frame,
                        std::string* why) {
  const std::filesystem::path file = folder / "request.json";
  const auto bytes = vlv::readFileCapped(file, requestFileCap);
  if (!bytes) {
    if (why) *why = unreadableReason(file);
    return false;
  }
  SessionRequest parsed;
  if (!parseSessionRequest(*bytes, parsed)) {
    if (why) *why = refusedReason(*bytes);
    return false;
  }
  parsed.sessionFolder = folder;
  if (frame == FrameRead::now) readSessionFrame(folder, parsed);
  request = std::move(parsed);
  return true;
}
