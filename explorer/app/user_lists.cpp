/*
 * Turns the favourites and the recent results into JSON text and back, and reads and writes the
 * two files that hold them. Reading is forgiving: a file that cannot be read leaves its list
 * empty, and a bad entry is skipped without losing its neighbours. Writing builds the whole
 * document from the list in memory and replaces the file, so a caller must have loaded the stored
 * list before changing and saving it.
 */
#include "explorer/app/user_lists.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "plugin/data_folder.h"
#include "plugin/file_services.h"
#include "plugin/json_document.h"

namespace {

using Json = nlohmann::json;

// Far above what a user marks by hand (about 16,000 ids); a larger file is not ours.
constexpr std::size_t favouritesReadLimit = 1u << 20;
// 65,536 bytes leave about 2,700 for each of the 24 entries.
constexpr std::size_t recentReadLimit = 64u << 10;

// Returned by move: the library copies a tree by recursion.
Json parseObject(std::string_view text) {
  Json document = vlv::parseJsonDocument(text);
  // A top level that is no object becomes an empty one, so both parsers simply miss their key and
  // return an empty list.
  if (!document.is_object()) return Json::object();
  return document;
}

}  // namespace

std::filesystem::path favouritesPath() { return vlv::dataFolder() / "favourites.json"; }
std::filesystem::path recentPath() { return vlv::dataFolder() / "recent.json"; }

std::set<std::string, std::less<>> parseFavourites(std::string_view json) {
  std::set<std::string, std::less<>> ids;
  const Json document = parseObject(json);
  const auto list = document.find("ids");
  if (list == document.end() || !list->is_array()) return ids;
  for (const Json& id : *list) {
    // The type is tested first because get_ref throws on a value that is not a string.
    if (id.is_string() && vlv::isValidTextureId(id.get_ref<const std::string&>())) ids.insert(id.get<std::string>());
  }
  return ids;
}

std::string favouritesBytes(const std::set<std::string, std::less<>>& ids) {
  Json list = Json::array();
  for (const std::string& id : ids) list.push_back(id);
  // The library takes a brace list of pairs that start with a string as an object, so this gives
  // {"ids":[...]} and not nested arrays.
  return Json{{"ids", std::move(list)}}.dump();
}

std::vector<RecentEntry> parseRecent(std::string_view json) {
  std::vector<RecentEntry> recent;
  const Json document = parseObject(json);
  const auto list = document.find("recent");
  if (list == document.end() || !list->is_array()) return recent;
  for (const Json& item : *list) {
    // Counts accepted entries, so rejected ones use up no place.
    if (recent.size() == recentLimit) break;
    if (!item.is_object()) continue;
    const auto id = item.find("id");
    const auto quality = item.find("quality");
    const auto time = item.find("time");
    if (id == item.end() || !id->is_string() || !vlv::isValidTextureId(id->get_ref<const std::string&>())) continue;
    if (quality == item.end() || !quality->is_number_integer()) continue;
    // Checked at 64 bits before narrowing: 4294967297 cut to 32 bits would pass as 1.
    const auto q = quality->get<std::int64_t>();
    if (q != 0 && q != 1) continue;
    const std::string& name = id->get_ref<const std::string&>();
    if (std::any_of(recent.begin(), recent.end(), [&](const RecentEntry& e) { return e.id == name; })) continue;
    // A missing or odd time becomes 0 and the entry stays, since order comes from position alone.
    const std::int64_t seconds = time != item.end() && time->is_number_integer() ? time->get<std::int64_t>() : 0;
    recent.push_back({name, static_cast<int>(q), seconds});
  }
  return recent;
}

std::string recentBytes(const std::vector<RecentEntry>& recent) {
  Json list = Json::array();
  for (const RecentEntry& e : recent) list.push_back({{"id", e.id}, {"quality", e.quality}, {"time", e.time}});
  return Json{{"recent", std::move(list)}}.dump();
}

void addRecent(std::vector<RecentEntry>& recent, std::string_view id, int quality, std::int64_t time) {
  // Erasing first means a known id in a full list goes 24, 23, 24 and drops nothing else, while a
  // new one makes 25 and pushes out the oldest. The id must not view a string inside recent, which
  // this step may move or free before it is copied.
  std::erase_if(recent, [&](const RecentEntry& e) { return e.id == id; });
  recent.insert(recent.begin(), {std::string(id), quality, time});
  if (recent.size() > recentLimit) recent.resize(recentLimit);
}

UserLists readUserLists() {
  UserLists lists;
  if (const std::optional<std::string> text = vlv::readFileCapped(favouritesPath(), favouritesReadLimit)) {
    lists.favourites = parseFavourites(*text);
  }
  if (const std::optional<std::string> text = vlv::readFileCapped(recentPath(), recentReadLimit)) {
    lists.recent = parseRecent(*text);
  }
  return lists;
}

// The user's own choices cannot be had again from anywhere: written durably, as the lang file is.
bool writeFavourites(const std::set<std::string, std::less<>>& ids) {
  return vlv::writeFileAtomic(favouritesPath(), favouritesBytes(ids));
}

bool writeRecent(const std::vector<RecentEntry>& recent) {
  return vlv::writeFileAtomic(recentPath(), recentBytes(recent));
}
