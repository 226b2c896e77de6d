// Catalog documents as the service or a damaged catalog.json might hold them.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "explorer/service/catalog_document.h"
#include "plugin/file_services.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<TextureInfo> list(1);
  list[0].id = "before";
  if (!parseCatalog(text, list)) {
    if (list.size() != 1 || list[0].id != "before") __builtin_trap();
    return 0;
  }
  // Every accepted entry keeps what the rest of the program relies on: ids go into paths and file
  // names unescaped, sizes bound allocations.
  for (const TextureInfo& t : list) {
    if (!vlv::isValidTextureId(t.id)) __builtin_trap();
    if (t.fit < -1 || t.fit > 2) __builtin_trap();
    for (const TextureQuality& q : t.qualities) {
      if (q.width < 1 || q.width > 32767 || q.height < 1 || q.height > 32767) __builtin_trap();
      if (q.size < 1 || q.size > 67108864) __builtin_trap();
      if (q.sha256.size() != 64) __builtin_trap();
    }
  }
  return 0;
}
