// favourites.json and recent.json as a damaged disk, another program or a hand edit might leave
// them: the same bytes go to both readers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "explorer/app/user_lists.h"
#include "plugin/file_services.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);

  // Ids go into the sidebar's lookups and back into the file: each obeys the id rule, and what is
  // written reads back the same.
  const auto favourites = parseFavourites(json);
  for (const std::string& id : favourites) {
    if (!vlv::isValidTextureId(id)) __builtin_trap();
  }
  if (parseFavourites(favouritesBytes(favourites)) != favourites) __builtin_trap();

  const auto recent = parseRecent(json);
  if (recent.size() > recentLimit) __builtin_trap();
  for (std::size_t i = 0; i < recent.size(); ++i) {
    const RecentEntry& e = recent[i];
    if (!vlv::isValidTextureId(e.id) || (e.quality != 0 && e.quality != 1)) __builtin_trap();
    const auto same = [&](const RecentEntry& other) { return other.id == e.id; };
    if (std::any_of(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(i), same)) __builtin_trap();
  }
  const auto again = parseRecent(recentBytes(recent));
  const auto equal = [](const RecentEntry& a, const RecentEntry& b) {
    return a.id == b.id && a.quality == b.quality && a.time == b.time;
  };
  if (!std::equal(again.begin(), again.end(), recent.begin(), recent.end(), equal)) __builtin_trap();
  return 0;
}
