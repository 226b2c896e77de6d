// Bodies of failed service answers: JSON from the service, or anything a proxy puts in between.
#include <cstddef>
#include <cstdint>
#include <string>

#include "explorer/service/service_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::int32_t statuses[] = {301, 400, 403, 404, 429, 500, 502, 503};
  HttpResponse response;
  response.status = statuses[size % 8];
  response.body.assign(reinterpret_cast<const char*>(data), size);
  const ServiceResult result = resultFromResponse(response);
  if (result.ok || result.code.empty()) __builtin_trap();
  for (const bool spanish : {true, false}) {
    if (errorMessage(result.code, spanish).empty()) __builtin_trap();
  }
  return 0;
}
