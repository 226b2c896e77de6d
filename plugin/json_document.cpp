#include "plugin/json_document.h"

namespace vlv {

namespace {

// Brackets inside strings are text. For a document the parser refuses the count may be off, but
// only past the point where the parser stops, so the tree it builds is never deeper than this.
// A NUL byte is never valid JSON (inside a string it must be escaped), yet the library's reader
// takes it for the end of the input and would accept the document before it: refused here.
bool fitsDepthWithoutNul(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (c == '\0') return false;
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > jsonDepthLimit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

nlohmann::json parseJsonDocument(std::string_view text) {
  if (!fitsDepthWithoutNul(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                               /*ignore_comments=*/false);
}

}  // namespace vlv
