/*
 * Turns untrusted JSON text into TextureInfo records. parseCatalog checks the outer shape, then
 * readEntry fills one record per array element and calls readQuality for each of its two
 * qualities. The small readers turn a missing or wrongly typed member into an empty string or 0,
 * and the callers decide whether that rejects the entry or just leaves a field blank.
 */
#include "catalog_document.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "plugin/file_services.h"
#include "plugin/json_document.h"

namespace {

using Json = nlohmann::json;

constexpr std::uint64_t maxTextureBytes = 64ull * 1024 * 1024;
constexpr std::int64_t maxSide = 32767;
constexpr std::size_t digestLength = 64;
// The position is the index into TextureInfo::qualities, so the order must stay 1080, then 4K.
constexpr const char* qualityKeys[2] = {"1080", "4k"};

// The result points into the document and is valid only while that lives. A key holding JSON null
// still gives a pointer, so callers check the type as well.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string stringMember(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Only numbers written as integers count: 1024.0 or 1e3 are another type here. A value outside
// [low, high] reads as 0, which every caller treats as invalid, so nothing wraps into range.
template <typename Int>
Int integerMember(const Json& object, const char* key, std::uint64_t low, std::uint64_t high) {
  const Json* v = member(object, key);
  if (!v) return 0;
  std::uint64_t value = 0;
  if (const auto* u = v->get_ptr<const Json::number_unsigned_t*>()) {
    value = *u;
  } else if (const auto* i = v->get_ptr<const Json::number_integer_t*>()) {
    if (*i < 0) return 0;
    value = static_cast<std::uint64_t>(*i);
  } else {
    return 0;
  }
  return value >= low && value <= high ? static_cast<Int>(value) : 0;
}

std::int32_t fitFromName(const std::string& name) {
  if (name == "fill") return 0;
  if (name == "fit") return 1;
  if (name == "stretch") return 2;
  // A missing or unknown name means no recommendation; it does not reject the entry.
  return -1;
}

bool readQuality(const Json& qualities, const char* key, TextureQuality& out) {
  const Json* q = member(qualities, key);
  if (!q || !q->is_object()) return false;
  // A width of 32768 exceeds maxSide, reads as 0 and so fails the test at the end.
  out.size = integerMember<std::uint64_t>(*q, "size", 1, maxTextureBytes);
  out.width = integerMember<std::int32_t>(*q, "width", 1, maxSide);
  out.height = integerMember<std::int32_t>(*q, "height", 1, maxSide);
  out.sha256 = stringMember(*q, "sha256");
  // The digest's characters are checked where they are used; here only its length.
  return out.size != 0 && out.width != 0 && out.height != 0 && out.sha256.size() == digestLength;
}

bool readEntry(const Json& entry, TextureInfo& out) {
  if (!entry.is_object()) return false;
  const Json* qualities = member(entry, "qualities");
  if (!qualities || !qualities->is_object()) return false;

  out.id = stringMember(entry, "id");
  if (!vlv::isValidTextureId(out.id)) return false;
  out.name = stringMember(entry, "name");
  out.category = stringMember(entry, "category");
  out.blend = stringMember(entry, "blend");
  out.fit = fitFromName(stringMember(entry, "fit"));
  if (const Json* tags = member(entry, "tags"); tags && tags->is_array()) {
    for (const Json& tag : *tags) {
      // A tag that is not a string is skipped without costing the entry.
      if (tag.is_string()) out.tags.push_back(tag.get<std::string>());
    }
  }
  // Both qualities are required: an entry with a valid 1080 but no 4k is dropped.
  for (std::size_t q = 0; q < 2; ++q) {
    if (!readQuality(*qualities, qualityKeys[q], out.qualities[q])) return false;
  }
  return true;
}

}  // namespace

bool parseCatalog(std::string_view text, std::vector<TextureInfo>& list) {
  const Json document = vlv::parseJsonDocument(text);
  if (!document.is_object()) return false;
  const Json* textures = member(document, "textures");
  if (!textures || !textures->is_array()) return false;

  list.clear();
  list.reserve(textures->size());
  for (const Json& entry : *textures) {
    // A new record for each entry, since readEntry may fill some fields before it fails.
    TextureInfo info;
    if (readEntry(entry, info)) list.push_back(std::move(info));
  }
  return true;
}
