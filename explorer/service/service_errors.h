// The outcome of a service operation and the bilingual sentences the user sees for it.
#pragma once

#include <string>
#include <string_view>

#include "explorer/service/http_transport.h"

// Success, or a short snake_case code naming what went wrong.
struct ServiceResult {
  bool ok = false;
  std::string code;  // empty when ok
};

// Codes the program produces itself. Anything else came from the service (its "error" text) or
// is "http_" followed by the status.
namespace errorCode {
inline constexpr std::string_view network = "network";
inline constexpr std::string_view badData = "bad_data";
inline constexpr std::string_view disk = "disk";
inline constexpr std::string_view cancelled = "cancelled";  // never shown to the user
inline constexpr std::string_view notFound = "not_found";
inline constexpr std::string_view rateLimited = "rate_limited";
}  // namespace errorCode

// For any answer that is not a 200: status 0 is "network"; otherwise the body's non-empty
// "error" string exactly as sent, else "http_<status>". Never ok, never throws.
ServiceResult resultFromResponse(const HttpResponse& response);

// The sentence shown for a code. Matching is exact and case-sensitive; a code without a sentence
// of its own reads "Server error: <code>".
std::string errorMessage(std::string_view code, bool spanish);

// Status line after a finished download: the texture's display name, then this.
std::string_view downloadedSuffix(bool spanish);
std::string downloadedMessage(std::string_view name, bool spanish);
// Status line after a failed download: "<name>: <errorMessage>".
std::string downloadFailedMessage(std::string_view name, std::string_view code, bool spanish);
// Apply refused: the catalog came from the local copy and the texture is not in the store.
std::string_view offlineNotDownloadedMessage(bool spanish);

// The footer's last message, kept as what happened rather than in words, so that a change of
// language changes its words too.
struct StatusMessage {
  enum class Kind {
    none,
    downloaded,            // name: the texture downloaded
    failed,                // code, and the texture's name when a download failed
    offlineNotDownloaded,  // Apply refused offline
  };
  Kind kind = Kind::none;
  std::string name;
  std::string code;

  bool isError() const { return kind == Kind::failed || kind == Kind::offlineNotDownloaded; }
};
// Its sentence in the language: empty for none; a failure without a name is the code's sentence.
std::string statusMessageText(const StatusMessage& message, bool spanish);
