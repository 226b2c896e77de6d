#include "texture_store_check.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>

#include "plugin/texture_store.h"

std::string storedDigest(const TextureInfo& info, int quality) { return vlv::storedDigest(info.id, quality); }

bool isStored(const TextureInfo& info, int quality) {
  if (quality != 0 && quality != 1) return false;
  return vlv::isStored(info.id, quality, info.qualities[static_cast<std::size_t>(quality)].sha256);
}

namespace {

// For each id with a store file name in the folder, bit 0 for the 1080 file and bit 1 for the
// 4K one. Names are compared with A-Z folded, as a file system that ignores case would open
// them; the file is then opened by its own name, so a case-sensitive one still decides. False
// when the folder cannot be listed to its end.
bool listStoreFiles(const std::filesystem::path& folder, std::unordered_map<std::string, unsigned>& found) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return false;
  std::string name;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    // Store file names are ASCII; a name with any other character is not one.
    name.clear();
    bool ascii = true;
    const std::filesystem::path file = it->path().filename();
    for (const std::filesystem::path::value_type c : file.native()) {
      // char here, wchar_t on Windows
      using Unit = std::make_unsigned_t<std::filesystem::path::value_type>;
      const auto code = static_cast<std::uint32_t>(static_cast<Unit>(c));
      if (code > 127) {
        ascii = false;
        break;
      }
      name.push_back(code >= 'A' && code <= 'Z' ? static_cast<char>(code - 'A' + 'a') : static_cast<char>(code));
    }
    if (!ascii) continue;
    const std::string_view view(name);
    for (unsigned quality = 0; quality < 2; ++quality) {
      const std::string_view suffix = quality == 0 ? "_1080.vlx" : "_2160.vlx";
      if (view.size() > suffix.size() && view.ends_with(suffix)) {
        found[std::string(view.substr(0, view.size() - suffix.size()))] |= 1u << quality;
      }
    }
  }
  return !ec;
}

}  // namespace

std::vector<std::array<bool, 2>> storedQualities(const std::vector<TextureInfo>& list) {
  std::vector<std::array<bool, 2>> stored(list.size(), {false, false});
  const std::filesystem::path folder = vlv::cacheFolder();
  std::unordered_map<std::string, unsigned> found;
  // Unlisted, every file is tried: a folder that can be read from but not listed still counts.
  const bool listed = listStoreFiles(folder, found);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const TextureInfo& t = list[i];
    unsigned present = 3;
    if (listed) {
      const auto it = found.find(t.id);
      present = it == found.end() ? 0 : it->second;
    }
    for (std::size_t quality = 0; quality < 2; ++quality) {
      if ((present & (1u << quality)) == 0) continue;
      const std::string name = vlv::storeFileName(t.id, static_cast<int>(quality));
      if (name.empty()) continue;
      const std::string digest = vlv::storedDigestAt(folder / name);
      stored[i][quality] = !digest.empty() && digest == t.qualities[quality].sha256;
    }
  }
  return stored;
}
