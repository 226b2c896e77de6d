/*
 * Checks the path from a failed answer of the service to the sentence the user reads.
 * resultFromResponse turns a status and a body into a short code, and errorMessage turns that code
 * into Spanish or English text; the download messages put a texture's name in front. The tests are
 * mostly tables of inputs and exact outputs, share no state and can run in any order.
 */
#include "explorer/service/service_errors.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/hostile_json.h"

// The code follows three steps: status 0 is always "network", a non-empty string in the body's
// "error" member is the code itself, and anything else falls back to "http_" plus the status. The
// fallback covers an empty string, a number, null, an array at the top and text that is not JSON.
TEST(ServiceErrors, CodeFromResponse) {
  struct Case {
    std::int32_t status;
    std::string body;
    std::string code;
  };
  const Case cases[] = {
      // No usable answer: the body is not looked at, whatever it holds.
      {0, R"({"error":"not_found"})", "network"},
      {0, "", "network"},
      {404, R"({"error":"not_found"})", "not_found"},
      {429, R"({"error":"rate_limited","retryAfter":30})", "rate_limited"},
      {500, R"({"error":""})", "http_500"},
      {502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "http_502"},
      {403, R"({"error":42})", "http_403"},
      {503, R"({"error":null})", "http_503"},
      {400, R"({"message":"no error member"})", "http_400"},
      {410, R"(["error","gone"])", "http_410"},
      {500, R"({"error":"truncated)", "http_500"},
      {500, "", "http_500"},
      {301, "null", "http_301"},
      // The service's text is kept exactly: no trimming, no case change.
      {500, R"({"error":" Quota exceeded "})", " Quota exceeded "},
      {500, R"({"error":"NETWORK"})", "NETWORK"},
      {500, R"({"error":"caf\u00e9"})", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    const ServiceResult result = resultFromResponse({c.status, c.body});
    EXPECT_FALSE(result.ok) << c.status << ' ' << c.body;
    EXPECT_EQ(result.code, c.code) << c.status << ' ' << c.body;
  }
}

// A body the error member cannot be trusted from is a body without one.
TEST(ServiceErrors, HostileBodies) {
  using testing_support::nestedArrays;
  const std::size_t limit = vlv::jsonDepthLimit;
  const std::string good = R"({"error":"maintenance"})";
  // The outer object is a level too, hence levels - 1 arrays inside it. The limit itself is still
  // accepted.
  const auto nested = [](std::size_t levels) { return R"({"error":"maintenance","x":)" + nestedArrays(levels - 1) + "}"; };
  const struct {
    const char* what;
    std::string body;
    std::string code;
  } cases[] = {
      {"at the limit", nested(limit), "maintenance"},
      {"one past the limit", nested(limit + 1), "http_503"},
      {"100,000 levels", nested(100000), "http_503"},
      {"NUL and garbage after it", testing_support::withNulAndGarbage(good), "http_503"},
      {"white space after it", good + "\r\n", "maintenance"},
  };
  // The status is the same in each case, so http_503 means the body was refused as a whole,
  // although its "error" member comes first and is well formed.
  for (const auto& c : cases) EXPECT_EQ(resultFromResponse({503, c.body}).code, c.code) << c.what;
}

// Known codes have a text of their own and are matched exactly, case included. Other codes are
// shown as they came, so the double space in the last case is the separator followed by the code's
// own leading space.
TEST(ServiceErrors, MessagesInBothLanguages) {
  struct Case {
    const char* code;
    const char* spanish;
    const char* english;
  };
  const Case cases[] = {
      {"network", "No se puede conectar con el servidor de Velvra. Revisa tu conexi\u00f3n a internet.",
       "Can't reach the Velvra server. Check your internet connection."},
      {"rate_limited", "Demasiados intentos. Prueba m\u00e1s tarde.", "Too many attempts. Try again later."},
      {"not_found", "Ya no existe en el servidor.", "It no longer exists on the server."},
      {"bad_data", "Los datos recibidos est\u00e1n da\u00f1ados. Int\u00e9ntalo de nuevo.",
       "The data received is damaged. Try again."},
      {"disk", "No se puede escribir en el disco. \u00bfEst\u00e1 lleno?", "Can't write to disk. Is it full?"},
      {"http_500", "Error del servidor: http_500", "Server error: http_500"},
      {"NETWORK", "Error del servidor: NETWORK", "Server error: NETWORK"},
      {"Not_Found", "Error del servidor: Not_Found", "Server error: Not_Found"},
      {" Quota exceeded ", "Error del servidor:  Quota exceeded ", "Server error:  Quota exceeded "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorMessage(c.code, true), c.spanish) << c.code;
    EXPECT_EQ(errorMessage(c.code, false), c.english) << c.code;
  }
}

TEST(ServiceErrors, DownloadAndOfflineTexts) {
  EXPECT_EQ(downloadedMessage("Roble", true), "Roble descargada.");
  EXPECT_EQ(downloadedMessage("Oak", false), "Oak downloaded.");
  // The name, a colon and the same text errorMessage gives for the code, so an unknown code such
  // as http_503 shows up here too.
  EXPECT_EQ(downloadFailedMessage("Oak", "disk", false), "Oak: Can't write to disk. Is it full?");
  EXPECT_EQ(downloadFailedMessage("Roble", "http_503", true), "Roble: Error del servidor: http_503");
  EXPECT_EQ(offlineNotDownloadedMessage(true), "Est\u00e1s sin conexi\u00f3n y esta textura no est\u00e1 descargada.");
  EXPECT_EQ(offlineNotDownloadedMessage(false), "You're offline and this texture isn't downloaded.");
}
