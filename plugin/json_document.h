// The one way outside JSON is read: request.json, result.json, the user's lists, the catalog and
// the service's error bodies. Safe on any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vlv {

// Arrays and objects inside one another. Our own documents nest four deep at most; the library
// copies, compares and writes out a tree by recursion, so a much deeper one could use up a
// thread's stack.
inline constexpr std::size_t jsonDepthLimit = 64;

// One whole document: strict JSON (no comments, a UTF-8 byte-order mark allowed), at most
// jsonDepthLimit levels deep, followed by nothing but JSON white space. Anything else gives a
// discarded value. The depth is checked on the bytes before any tree is built.
nlohmann::json parseJsonDocument(std::string_view text);

}  // namespace vlv
