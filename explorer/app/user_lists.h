// The user's own lists, kept in the data folder between runs: favourite textures and the textures
// recently applied. Both files are small JSON documents written whole; a missing, unreadable or
// malformed one reads as an empty list. Ids are kept whether or not the catalog still has them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct RecentEntry {
  std::string id;
  int quality = 0;        // 0 = 1080, 1 = 4K
  std::int64_t time = 0;  // seconds since 1970, UTC
};

// The most recent results kept: one entry per texture, newest first.
inline constexpr std::size_t recentLimit = 24;

struct UserLists {
  std::set<std::string, std::less<>> favourites;
  std::vector<RecentEntry> recent;
};

// <data folder>/favourites.json: {"ids":[...]}; <data folder>/recent.json:
// {"recent":[{"id":...,"quality":...,"time":...},...]}, newest first.
std::filesystem::path favouritesPath();
std::filesystem::path recentPath();

// Only entries with a valid texture id are taken; anything else in the document is ignored.
std::set<std::string, std::less<>> parseFavourites(std::string_view json);
std::string favouritesBytes(const std::set<std::string, std::less<>>& ids);
// Newest first as in the file, one entry per id (the first one), at most recentLimit.
std::vector<RecentEntry> parseRecent(std::string_view json);
std::string recentBytes(const std::vector<RecentEntry>& recent);

// Puts the texture at the front, in place of an older entry of the same id, and drops what falls
// past recentLimit.
void addRecent(std::vector<RecentEntry>& recent, std::string_view id, int quality, std::int64_t time);

// Both files, read on any thread.
UserLists readUserLists();
// Atomic whole-file writes; false when the file could not be written.
bool writeFavourites(const std::set<std::string, std::less<>>& ids);
bool writeRecent(const std::vector<RecentEntry>& recent);
