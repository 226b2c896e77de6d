#include "texture_store_check.h"

#include "plugin/texture_store.h"

std::string storedDigest(const TextureInfo& info, int quality) { return vlv::storedDigest(info.id, quality); }

bool isStored(const TextureInfo& info, int quality) {
  if (quality != 0 && quality != 1) return false;
  return vlv::isStored(info.id, quality, info.qualities[static_cast<std::size_t>(quality)].sha256);
}
