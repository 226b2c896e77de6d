// What each platform's transport file implements; everyone else calls httpRequest, which adds
// the request's limits on top. Same contract as httpRequest without them.
#pragma once

#include "explorer/service/http_transport.h"

HttpResponse platformHttpRequest(std::string_view method, std::string_view url, const std::vector<HttpHeader>& headers,
                                 std::string_view body, std::uint64_t maxBytes, const ProgressFn& onProgress,
                                 const StopFn& stop);
