// The request document as the effect might leave it, in any shape.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "explorer/session/session_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SessionRequest request;
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  if (parseSessionRequest(json, request)) {
    // Whatever was accepted keeps the ranges the rest of the program relies on.
    if (request.params.blend < 0 || request.params.blend > 12) __builtin_trap();
    if (request.params.fit < 0 || request.params.fit > 2) __builtin_trap();
    if (request.quality != 0 && request.quality != 1) __builtin_trap();
    for (const MissingTexture& m : request.missing) {
      if (m.quality != 0 && m.quality != 1) __builtin_trap();
    }
  }
  return 0;
}
