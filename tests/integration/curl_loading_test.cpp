// libcurl is loaded by the transport's first request, not by the program's start, and a libcurl
// that cannot be loaded makes every request a transport failure. Run through with-service; the
// missing-library case by its own CTest entry, whose library path holds an empty libcurl.so.4.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "explorer/service/http_transport.h"

namespace {

bool curlMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/libcurl.so") != std::string::npos) return true;
  }
  return false;
}

std::string serviceUrl() {
  const char* url = std::getenv("VELVRA_SERVICE_URL");
  return url != nullptr ? url : "";
}

// The service answers 404 for a path it does not serve: an answer only a working transport gets.
HttpResponse unknownPath() {
  return httpRequest("GET", serviceUrl() + "/v1/none", {}, {}, 1 << 24, {});
}

bool libraryPathHidesCurl() {
  const char* path = std::getenv("LD_LIBRARY_PATH");
  return path != nullptr && std::string(path).find("no-curl") != std::string::npos;
}

}  // namespace

TEST(CurlLoading, TheFirstRequestLoadsItOnItsOwnThread) {
  ASSERT_FALSE(serviceUrl().empty()) << "run through tools/texture_service/with-service";
  EXPECT_FALSE(curlMapped()) << "loaded with the program";
  HttpResponse first;
  std::thread([&first] { first = unknownPath(); }).join();
  EXPECT_EQ(first.status, 404);
  EXPECT_TRUE(curlMapped());
  EXPECT_EQ(unknownPath().status, 404) << "and kept for the next";
}

TEST(CurlLoadingMissing, EveryRequestFailsAsATransportError) {
  if (!libraryPathHidesCurl()) GTEST_SKIP() << "needs the CTest entry's library path";
  ASSERT_FALSE(serviceUrl().empty()) << "run through tools/texture_service/with-service";
  for (int i = 0; i < 2; ++i) {
    const HttpResponse response = unknownPath();
    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(response.body.empty());
  }
  EXPECT_FALSE(curlMapped());
}
