// The records of the catalog: one TextureInfo per texture the service offers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct TextureQuality {
  std::int32_t width = 0;   // 1..32767
  std::int32_t height = 0;  // 1..32767
  std::uint64_t size = 0;   // bytes of the texture file, 1..64 MiB
  std::string sha256;       // 64 lower-case hexadecimal characters
};

struct TextureInfo {
  std::string id;  // always a valid texture id
  std::string name;
  std::string category;  // empty: uncategorised
  std::string blend;     // recommended blend mode name, empty for none
  std::int32_t fit = -1;  // recommended fit mode 0..2, -1 for none
  std::vector<std::string> tags;
  std::array<TextureQuality, 2> qualities;  // 0 = 1080, 1 = 4K
};

struct CategoryCount {
  std::string name;
  std::int32_t count = 0;
};
