// The filter rule behind the grid: category, downloaded-only and the search text.
//
// The text test runs over tens of thousands of entries on every keystroke. Walking the entries
// and their strings for it costs far more than the bytes compared, so every entry's haystack is
// built once with the catalog, one after another in one buffer, each ended by a NUL byte. The
// query never holds a NUL (it ends at the first one), so a match never spans two entries, and one
// scan of the buffer finds every matching entry in catalog order.
#include "visible_list.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "explorer/app/app.h"

namespace {

// A-Z to a-z in each of the eight bytes; every other byte, non-ASCII ones included, unchanged.
constexpr std::uint64_t foldWord(std::uint64_t x) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  const std::uint64_t low7 = x & (0x7f * ones);
  const std::uint64_t atLeastA = low7 + (0x80 - 'A') * ones;  // top bit set where low7 >= 'A'
  const std::uint64_t aboveZ = low7 + (0x7f - 'Z') * ones;    // top bit set where low7 > 'Z'
  const std::uint64_t upper = atLeastA & ~aboveZ & ~x & (0x80 * ones);
  return x | (upper >> 2);  // 0x80 >> 2 is the case bit 0x20
}

char foldByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char* appendFolded(char* out, std::string_view text) {
  const char* in = text.data();
  std::size_t left = text.size();
  for (; left >= 8; left -= 8, in += 8, out += 8) {
    std::uint64_t word;
    std::memcpy(&word, in, 8);
    word = foldWord(word);
    std::memcpy(out, &word, 8);
  }
  for (; left != 0; --left) *out++ = foldByte(*in++);
  return out;
}

std::size_t haystackSize(const TextureInfo& t) {
  std::size_t size = t.name.size() + 1 + t.id.size() + 1 + t.category.size();
  for (const std::string& tag : t.tags) size += 1 + tag.size();
  return size;
}

}  // namespace

void buildSearchHaystacks(App& app) {
  std::size_t total = 0;
  for (const TextureInfo& t : app.catalog) total += haystackSize(t) + 1;
  app.searchHaystacks.resize(total);
  app.searchHaystackEnds.clear();
  app.searchHaystackEnds.reserve(app.catalog.size());
  char* const begin = app.searchHaystacks.data();
  char* out = begin;
  for (const TextureInfo& t : app.catalog) {
    out = appendFolded(out, t.name);
    *out++ = ' ';
    out = appendFolded(out, t.id);
    *out++ = ' ';
    out = appendFolded(out, t.category);
    for (const std::string& tag : t.tags) {
      *out++ = ' ';
      out = appendFolded(out, tag);
    }
    app.searchHaystackEnds.push_back(static_cast<std::size_t>(out - begin));
    *out++ = '\0';
  }
}

bool App::isDownloaded(std::string_view id, int quality) const {
  return downloaded.find(std::pair<std::string_view, int>(id, quality)) != downloaded.end();
}

const TextureInfo* App::shownSelection() const {
  if (selectedId.empty()) return nullptr;
  for (const std::int32_t i : visibleIndices) {
    const TextureInfo& t = catalog[static_cast<std::size_t>(i)];
    if (t.id == selectedId) return &t;
  }
  return nullptr;
}

std::string_view App::previewedId() const {
  if (!hoveredId.empty()) return hoveredId;
  return shownSelection() ? std::string_view(selectedId) : std::string_view();
}

void App::selectFirstShown() {
  if (visibleIndices.empty()) return;
  selectTexture(catalog[static_cast<std::size_t>(visibleIndices.front())]);
  scrollToSelection = true;
}

void App::refreshVisible() {
  visibleIndices.clear();
  std::string query(searchText.data(), strnlen(searchText.data(), searchText.size()));
  for (char& c : query) c = foldByte(c);
  const bool anyCategory = sidebarList != SidebarList::category || selectedCategory == "*";
  const bool favouritesOnly = sidebarList == SidebarList::favourites;
  const auto passes = [&](const TextureInfo& t) {
    return (anyCategory || t.category == selectedCategory) &&
           (!favouritesOnly || isFavourite(t.id) || unmarkedInFavouritesRow.contains(t.id)) &&
           (!downloadedOnly || isDownloaded(t.id, 0) || isDownloaded(t.id, 1));
  };

  if (query.empty()) {
    for (std::size_t i = 0; i < catalog.size(); ++i) {
      if (passes(catalog[i])) visibleIndices.push_back(static_cast<std::int32_t>(i));
    }
    orderVisibleByRecent();
    return;
  }

  if (searchHaystackEnds.size() != catalog.size()) buildSearchHaystacks(*this);
  const std::string_view haystacks(searchHaystacks);
  std::size_t entry = 0;
  for (std::size_t from = 0; entry < catalog.size();) {
    const std::size_t hit = haystacks.find(query, from);
    if (hit == std::string_view::npos) break;
    while (searchHaystackEnds[entry] < hit) ++entry;
    if (passes(catalog[entry])) visibleIndices.push_back(static_cast<std::int32_t>(entry));
    from = searchHaystackEnds[entry] + 1;
    ++entry;
  }
  orderVisibleByRecent();
}
