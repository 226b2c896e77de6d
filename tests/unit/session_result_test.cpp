/*
 * Pins the exact JSON text written for a session's choice, so member order and number format count
 * as well as values.
 */
#include "explorer/session/session_result.h"

#include <gtest/gtest.h>

// Opacity appears only when the last flag is true. It is rounded to a whole percent with halves
// going up, 37.5 to 38.0 and 0.5 to 1.0, and keeps its ".0".
TEST(SessionResult, ExactBytes) {
  struct Case {
    SessionChoice choice;
    const char* bytes;
  };
  const Case cases[] = {
      {{"wood_01", 0, 2, 0, 80.0f, false}, R"({"blend":2,"fit":0,"id":"wood_01","quality":0})"},
      {{"wood_01", 1, 12, 2, 80.0f, true}, R"({"blend":12,"fit":2,"id":"wood_01","opacity":80.0,"quality":1})"},
      {{"ab", 0, 0, 1, 37.5f, true}, R"({"blend":0,"fit":1,"id":"ab","opacity":38.0,"quality":0})"},
      {{"ab", 0, 0, 1, 0.5f, true}, R"({"blend":0,"fit":1,"id":"ab","opacity":1.0,"quality":0})"},
      {{"ab", 0, 0, 1, 62.49f, true}, R"({"blend":0,"fit":1,"id":"ab","opacity":62.0,"quality":0})"},
      {{"ab", 0, 0, 1, 0.0f, true}, R"({"blend":0,"fit":1,"id":"ab","opacity":0.0,"quality":0})"},
      {{"ab", 0, 0, 1, 100.0f, true}, R"({"blend":0,"fit":1,"id":"ab","opacity":100.0,"quality":0})"},
  };
  for (const Case& c : cases) EXPECT_EQ(sessionResultBytes(c.choice), c.bytes);
}
