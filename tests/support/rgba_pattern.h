// RGBA bytes of a picture whose every byte differs from its neighbours, so a row, a channel or a
// pitch taken wrongly shows up when the picture is read back from a GPU image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

inline std::vector<std::uint8_t> rgbaPattern(std::int32_t width, std::int32_t height, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

}  // namespace testing_support
