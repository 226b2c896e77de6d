// The local texture service's control API, for tests run through
// tools/texture_service/with-service: faults per path, the request log, reset.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "explorer/service/http_transport.h"

namespace testing_support {

class ServiceControl {
 public:
  ServiceControl() {
    const char* service = std::getenv("VELVRA_SERVICE_URL");
    const char* control = std::getenv("VELVRA_TEST_CONTROL_URL");
    base_ = service ? service : "";
    control_ = control ? control : "";
  }

  bool available() const { return !base_.empty() && !control_.empty(); }
  const std::string& base() const { return base_; }

  nlohmann::json call(const char* method, const std::string& what, const std::string& body = {}) const {
    HttpResponse r = httpRequest(method, control_ + what, {{"Content-Type", "application/json"}}, body, 1 << 24, {});
    // A POST is never sent again by the transport, and the connection it is sent on may be one
    // that a fault of the test before left with stray bytes: the control calls try once more.
    if (r.status == 0) r = httpRequest(method, control_ + what, {{"Content-Type", "application/json"}}, body, 1 << 24, {});
    EXPECT_EQ(r.status, 200) << method << " " << what << ": " << r.body;
    return nlohmann::json::parse(r.body, nullptr, false);
  }

  void reset() const { call("POST", "/reset"); }
  void fault(const nlohmann::json& rule) const { call("POST", "/fault", rule.dump()); }

  // The requests received since the last reset, in order: {listener, client, method, path,
  // headers, body} each.
  nlohmann::json requests() const { return call("GET", "/requests")["requests"]; }

  std::vector<std::string> receivedPaths() const {
    std::vector<std::string> paths;
    for (const nlohmann::json& r : requests()) paths.push_back(r["path"].get<std::string>());
    return paths;
  }

  std::size_t countReceived(const std::string& path) const {
    std::size_t n = 0;
    for (const std::string& p : receivedPaths()) n += p == path;
    return n;
  }

 private:
  std::string base_;
  std::string control_;
};

}  // namespace testing_support
