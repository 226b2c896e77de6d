// The filter rule behind the grid: category, downloaded-only and the search text.
#include <algorithm>
#include <cstring>

#include "explorer/app/app.h"

namespace {

void lowerAscii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

}  // namespace

bool App::isDownloaded(std::string_view id, int quality) const {
  return downloaded.find(std::pair<std::string_view, int>(id, quality)) != downloaded.end();
}

void App::refreshVisible() {
  visibleIndices.clear();
  std::string query(searchText.data(), strnlen(searchText.data(), searchText.size()));
  lowerAscii(query);
  std::string haystack;
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    const TextureInfo& t = catalog[i];
    if (selectedCategory != "*" && t.category != selectedCategory) continue;
    if (downloadedOnly && !isDownloaded(t.id, 0) && !isDownloaded(t.id, 1)) continue;
    if (!query.empty()) {
      haystack = t.name + " " + t.id + " " + t.category;
      for (const std::string& tag : t.tags) haystack += " " + tag;
      lowerAscii(haystack);
      if (haystack.find(query) == std::string::npos) continue;
    }
    visibleIndices.push_back(static_cast<std::int32_t>(i));
  }
}
