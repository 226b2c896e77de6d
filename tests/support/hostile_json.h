// Documents shaped to hurt a JSON reader: values nested far inside one another, and a good
// document followed by a NUL byte and garbage.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "plugin/json_document.h"

namespace testing_support {

// `levels` arrays inside one another around `inside`.
inline std::string nestedArrays(std::size_t levels, std::string_view inside = {}) {
  return std::string(levels, '[') + std::string(inside) + std::string(levels, ']');
}

// The JSON library's reader stops at a NUL byte as if the input ended there.
inline std::string withNulAndGarbage(std::string_view document) {
  std::string text(document);
  text.push_back('\0');
  text += "garbage]}";
  return text;
}

}  // namespace testing_support
