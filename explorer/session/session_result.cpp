/*
 * Builds the result document in memory from a SessionChoice and returns its text; writing it to
 * disk is left to the caller.
 */
#include "session_result.h"

#include <cmath>
#include <nlohmann/json.hpp>

std::string sessionResultBytes(const SessionChoice& choice) {
  nlohmann::json result = nlohmann::json::object();  // std::map underneath: keys sorted
  result["id"] = std::string(choice.id);
  result["quality"] = choice.quality;
  result["blend"] = choice.blend;
  result["fit"] = choice.fit;
  if (choice.opacityTouched) result["opacity"] = std::round(static_cast<double>(choice.opacity));
  // With replace, id bytes that are not valid UTF-8 become U+FFFD; the default handler would
  // throw.
  return result.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}
