// The App's side of the user's lists: loading them, the favourite toggle, the record of results,
// and what the sidebar's two rows count and show.
#include <algorithm>
#include <chrono>
#include <memory>

#include "explorer/app/app.h"

namespace {

// Maps each recent id to its place in the list, 0 for the newest, so that counting and ordering
// look ids up instead of scanning. It has to run again after every change to userLists.recent and
// before countUserLists, which reads this map.
void rankRecent(App& app) {
  app.recentRank.clear();
  for (std::size_t i = 0; i < app.userLists.recent.size(); ++i) app.recentRank.emplace(app.userLists.recent[i].id, i);
}

}  // namespace

void App::startUserListsLoad() {
  runJob([this] {
    auto lists = std::make_shared<UserLists>(readUserLists());
    return UiTask([this, lists] {
      // ensureUserLists may have loaded the lists while the job was reading. Adopting the job's
      // copy then would undo a toggle or a result recorded since.
      if (!userListsLoaded) adoptUserLists(std::move(*lists));
    });
  });
}

void App::ensureUserLists() {
  if (!userListsLoaded) adoptUserLists(readUserLists());
}

void App::adoptUserLists(UserLists lists) {
  userLists = std::move(lists);
  userListsLoaded = true;
  rankRecent(*this);
  countUserLists();
  if (sidebarList == SidebarList::recent) restoreRecentQualities();
  if (sidebarList != SidebarList::category) refreshVisible();
}

void App::restoreRecentQualities() {
  // try_emplace leaves a quality already chosen for the id alone; only ids without a choice take
  // the recorded one.
  for (const RecentEntry& entry : userLists.recent) qualityChoice.try_emplace(entry.id, entry.quality);
}

bool App::isFavourite(std::string_view id) const { return userLists.favourites.contains(id); }

void App::toggleFavourite(std::string_view id) {
  // The write below replaces the whole file, so toggling before the load would save one id over
  // all the stored ones.
  ensureUserLists();
  if (const auto it = userLists.favourites.find(id); it != userLists.favourites.end()) {
    userLists.favourites.erase(it);
  } else {
    userLists.favourites.emplace(id);
  }
  writeFavourites(userLists.favourites);
  countUserLists();
  if (sidebarList == SidebarList::favourites) {
    // The card stays where it is: a star clicked twice is the same texture marked again.
    if (isFavourite(id)) {
      if (const auto kept = unmarkedInFavouritesRow.find(id); kept != unmarkedInFavouritesRow.end()) {
        unmarkedInFavouritesRow.erase(kept);
      }
    } else {
      unmarkedInFavouritesRow.emplace(id);
    }
  }
}

void App::chooseSidebarRow(SidebarList list, std::string_view category) {
  sidebarList = list;
  if (list == SidebarList::category) selectedCategory = category;
  unmarkedInFavouritesRow.clear();
  if (list == SidebarList::recent) restoreRecentQualities();
  refreshVisible();
}

void App::recordRecent(std::string_view id, int quality) {
  ensureUserLists();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  addRecent(userLists.recent, id, quality, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  writeRecent(userLists.recent);
  rankRecent(*this);
  countUserLists();
  if (sidebarList == SidebarList::recent) refreshVisible();
}

void App::countUserLists() {
  favouriteCount = 0;
  recentCount = 0;
  if (userLists.favourites.empty() && recentRank.empty()) return;
  // Counts catalog entries, not list entries: an id the catalog lacks adds nothing, and an id that
  // two entries share adds two.
  for (const TextureInfo& t : catalog) {
    if (isFavourite(t.id)) ++favouriteCount;
    if (recentRank.contains(t.id)) ++recentCount;
  }
}

void App::orderVisibleByRecent() {
  if (sidebarList != SidebarList::recent) return;
  std::vector<std::pair<std::size_t, std::int32_t>> ranked;  // (place in the list, catalog index)
  // Filters as well as orders: visible 5, 9, 2 with ranks 1, none, 0 become 2, 5.
  for (const std::int32_t i : visibleIndices) {
    const auto it = recentRank.find(catalog[static_cast<std::size_t>(i)].id);
    if (it != recentRank.end()) ranked.emplace_back(it->second, i);
  }
  // Entries sharing an id have equal ranks; the stable sort keeps them in their earlier order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  visibleIndices.clear();
  for (const auto& [rank, i] : ranked) visibleIndices.push_back(i);
}
