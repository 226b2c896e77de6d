/*
 * Checks how request.json and frame.rgb in a session folder become a SessionRequest. Most tests go
 * through the Session helper, while those that need the refusal reason or a deferred frame call
 * readSessionRequest directly. Three outcomes are kept apart: numbers out of range are pulled into
 * range, a member of the wrong type refuses the whole request, and a bad frame only leaves the
 * frame fields empty while the request stays usable. With FrameRead::later the pixels arrive
 * through a second call, readSessionFrame, which must follow a successful read.
 */
#include "explorer/session/session_request.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/hostile_json.h"
#include "tests/support/temp_folder.h"

using testing_support::nestedArrays;
using testing_support::TempFolder;
using testing_support::withNulAndGarbage;
using testing_support::writeBytes;

namespace {

// Writes request.json (and frame.rgb when given) into a fresh session folder and reads it back.
struct Session {
  TempFolder folder;
  SessionRequest request;

  // A null frame writes no frame.rgb, while an empty string writes a file of zero bytes. Call it
  // once per Session: a second call would find the earlier frame.rgb still in the folder and pass
  // in a request that is already filled.
  bool read(std::string_view json, const std::string* frame = nullptr) {
    writeBytes(folder / "request.json", json);
    if (frame) writeBytes(folder / "frame.rgb", *frame);
    return readSessionRequest(folder.path(), request);
  }
};

}  // namespace

// An object without members is a usable request, so each member is optional. The session folder
// comes from the argument, not from the JSON.
TEST(SessionRequest, EmptyObjectGivesDefaults) {
  Session s;
  ASSERT_TRUE(s.read("{}"));
  const SessionRequest& r = s.request;
  EXPECT_EQ(r.sessionFolder, s.folder.path());
  EXPECT_EQ(r.layer, 0);
  EXPECT_EQ(r.currentId, "");
  EXPECT_EQ(r.quality, 0);
  EXPECT_EQ(r.hostWindow, 0);
  EXPECT_TRUE(r.missing.empty());
  EXPECT_EQ(r.frameW, 0);
  EXPECT_EQ(r.frameH, 0);
  EXPECT_TRUE(r.frameRgb.empty());
  const EffectParams& p = r.params;
  EXPECT_EQ(p.blend, 2);
  EXPECT_EQ(p.fit, 0);
  // 0.8 and 0.2 have no exact float form, hence the tolerant comparison; the ones and zeros below
  // are exact and compared as such.
  EXPECT_FLOAT_EQ(p.opacity, 0.8f);
  EXPECT_FLOAT_EQ(p.softness, 0.2f);
  for (float one : {p.whitePoint, p.gamma, p.saturation, p.scale, p.tint[0], p.tint[1], p.tint[2]}) {
    EXPECT_EQ(one, 1.0f);
  }
  for (float zero : {p.protectShadows, p.protectHighlights, p.blackPoint, p.contrast, p.tintAmount,
                     p.posX, p.posY, p.rotation}) {
    EXPECT_EQ(zero, 0.0f);
  }
  EXPECT_FALSE(p.invert || p.flipH || p.flipV || p.tile);
}

TEST(SessionRequest, ConversionsAndClamps) {
  struct Case {
    const char* json;
    // Each row looks at different fields, so it brings its own check. The lambdas' auto& deduces a
    // const SessionRequest.
    std::function<void(const SessionRequest&)> check;
  };
  // Quality is a switch rather than a clamp: whatever is not zero after the fraction is cut
  // becomes 1, so -1 gives 1 but 0.4 gives 0. The row with 4294967296 guards against wrapping,
  // since its low 32 bits are zero and would give 0. The hwnd row with 4294967298 shows that this
  // member keeps 64 bits.
  const Case cases[] = {
      {R"({"params":{"blend":40}})", [](auto& r) { EXPECT_EQ(r.params.blend, 12); }},
      {R"({"params":{"blend":-3}})", [](auto& r) { EXPECT_EQ(r.params.blend, 0); }},
      {R"({"params":{"blend":4.9}})", [](auto& r) { EXPECT_EQ(r.params.blend, 4); }},
      {R"({"params":{"blend":true}})", [](auto& r) { EXPECT_EQ(r.params.blend, 1); }},
      // Out of 32-bit range saturates rather than wrapping around into the range.
      {R"({"params":{"blend":4294967297}})", [](auto& r) { EXPECT_EQ(r.params.blend, 12); }},
      {R"({"params":{"blend":-1e300}})", [](auto& r) { EXPECT_EQ(r.params.blend, 0); }},
      {R"({"params":{"fit":7}})", [](auto& r) { EXPECT_EQ(r.params.fit, 2); }},
      {R"({"params":{"fit":-1}})", [](auto& r) { EXPECT_EQ(r.params.fit, 0); }},
      {R"({"quality":2})", [](auto& r) { EXPECT_EQ(r.quality, 1); }},
      {R"({"quality":0.4})", [](auto& r) { EXPECT_EQ(r.quality, 0); }},
      {R"({"quality":-1})", [](auto& r) { EXPECT_EQ(r.quality, 1); }},
      {R"({"quality":4294967296})", [](auto& r) { EXPECT_EQ(r.quality, 1); }},
      {R"({"quality":true})", [](auto& r) { EXPECT_EQ(r.quality, 1); }},
      {R"({"layer":3,"current":"wood_01"})",
       [](auto& r) {
         EXPECT_EQ(r.layer, 3);
         EXPECT_EQ(r.currentId, "wood_01");
       }},
      {R"({"layer":-7.8})", [](auto& r) { EXPECT_EQ(r.layer, -7); }},
      {R"({"current":"No es un id válido"})", [](auto& r) { EXPECT_EQ(r.currentId, "No es un id válido"); }},
      {R"({"hwnd":4294967298})", [](auto& r) { EXPECT_EQ(r.hostWindow, 4294967298); }},
      {R"({"hwnd":1e30})", [](auto& r) { EXPECT_EQ(r.hostWindow, INT64_MAX); }},
      {R"({"params":{"opacity":0.35,"invert":true,"gamma":2,"flipV":true,"scale":false}})",
       [](auto& r) {
         EXPECT_FLOAT_EQ(r.params.opacity, 0.35f);
         EXPECT_TRUE(r.params.invert);
         EXPECT_EQ(r.params.gamma, 2.0f);
         EXPECT_TRUE(r.params.flipV);
         // false counts as the number 0 and replaces the default of 1, so a scale of zero gets
         // through the reader.
         EXPECT_EQ(r.params.scale, 0.0f);
       }},
      {R"({"params":{"rotation":1e300}})", [](auto& r) { EXPECT_EQ(r.params.rotation, FLT_MAX); }},
      {R"({"params":{"tint":[0.5,0.25,1,9]}})",
       [](auto& r) {
         // Only the first three elements are used and the 9 is ignored. Fewer than three refuse
         // the request, as the next test shows.
         EXPECT_EQ(r.params.tint[0], 0.5f);
         EXPECT_EQ(r.params.tint[1], 0.25f);
         EXPECT_EQ(r.params.tint[2], 1.0f);
       }},
      {R"({"params":{"tint":[true,0,2]}})", [](auto& r) { EXPECT_EQ(r.params.tint[0], 1.0f); }},
      {R"({"unknown":[1,2,{}],"params":{"other":"x"}})", [](auto& r) { EXPECT_EQ(r.params.blend, 2); }},
      {R"({"missing":null})", [](auto& r) { EXPECT_TRUE(r.missing.empty()); }},
      {"\xEF\xBB\xBF{\"layer\":5}", [](auto& r) { EXPECT_EQ(r.layer, 5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // A new Session for each row keeps values and files of one case out of the next.
    Session s;
    ASSERT_TRUE(s.read(c.json));
    c.check(s.request);
  }
}

// A member of the wrong type is never replaced by its default. The rules differ by member: blend
// accepts true but hwnd does not, invert refuses 1, and null is accepted for missing but not for
// layer or params.
TEST(SessionRequest, UnusableRequestsAreRefused) {
  // The first six fail as whole documents: empty, not an object, unclosed, followed by a second
  // value, or holding a comment. The others parse and fail on one member.
  const char* cases[] = {
      "",
      "[]",
      "\"text\"",
      "{",
      R"({"layer":1} {})",
      R"({/* comment */})",
      R"({"layer":"3"})",
      R"({"layer":null})",
      R"({"current":5})",
      R"({"quality":"1"})",
      R"({"hwnd":"0x10"})",
      R"({"hwnd":true})",
      R"({"frameW":"2"})",
      R"({"params":[]})",
      R"({"params":null})",
      R"({"params":{"invert":1}})",
      R"({"params":{"opacity":"0.5"}})",
      R"({"params":{"blend":null}})",
      R"({"params":{"tint":[0.5,0.25]}})",
      R"({"params":{"tint":"white"}})",
      R"({"params":{"tint":[1,"1",1]}})",
      R"({"params":{"tint":[1,null,1]}})",
      R"({"missing":[[5,0]]})",
      R"({"missing":[["wood_01"]]})",
      R"({"missing":[["wood_01","1"]]})",
      R"({"missing":["wood_01"]})",
      R"({"missing":[[]]})",
      R"({"missing":{"a":["wood_01",0]}})",
      R"({"missing":"wood_01"})",
  };
  for (const char* json : cases) {
    Session s;
    EXPECT_FALSE(s.read(json)) << json;
  }
}

// Eight entries go in and four come out. An id with a capital, a hyphen, a space or a single
// character drops just its own entry. The id is judged before the quality: ["a-b"] has no quality
// and is merely dropped, while ["wood_01"], with a good id, refuses the whole request in the test
// above.
TEST(SessionRequest, MissingList) {
  Session s;
  ASSERT_TRUE(s.read(R"({"missing":[["wood_01",0],["Wood_02",1],["a-b"],["x"],["stone_9",2],)"
                     R"(["wood_01",0],["paper",true],["bad id",5]]})"));
  const auto& m = s.request.missing;
  // Must stop the test on failure, because the lines below index up to m[3].
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].id, "wood_01");
  EXPECT_EQ(m[0].quality, 0);
  EXPECT_EQ(m[1].id, "stone_9");
  // The 2 in the file becomes 1, as for the request's own quality.
  EXPECT_EQ(m[1].quality, 1);
  // Repeats are kept, and the order of the file is preserved.
  EXPECT_EQ(m[2].id, "wood_01");
  EXPECT_EQ(m[3].id, "paper");
  EXPECT_EQ(m[3].quality, 1);
}

// A frame counts only when frame.rgb holds exactly width * height * 3 bytes: 2 by 2 needs 12, so
// 11 and 13 both fail. The request itself is accepted in each case.
TEST(SessionRequest, FrameSizeAndLength) {
  struct Case {
    const char* json;
    std::size_t bytes;
    bool frame;
  };
  // Some rows have a byte count that would match if the size were handled carelessly. -2 by -2
  // also multiplies to 12 bytes, 4294967298 wrapped to 32 bits would be 2 and fit 6 bytes, and a
  // width of 3 without a height would fit 9 bytes as one row. A width of 2.9 is cut to 2, so 6
  // bytes are right. The widest frame accepted is 2048.
  const Case cases[] = {
      {R"({"frameW":2,"frameH":2})", 12, true},
      {R"({"frameW":2,"frameH":2})", 11, false},
      {R"({"frameW":2,"frameH":2})", 13, false},
      {R"({"frameW":2,"frameH":2})", 0, false},
      {R"({"frameW":2.9,"frameH":1})", 6, true},
      {R"({"frameW":0,"frameH":2})", 0, false},
      {R"({"frameW":-2,"frameH":-2})", 12, false},
      {R"({"frameW":2049,"frameH":1})", 2049 * 3, false},
      {R"({"frameW":2048,"frameH":1})", 2048 * 3, true},
      {R"({"frameW":4294967298,"frameH":1})", 6, false},
      {R"({"frameW":3})", 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.json) + " with " + std::to_string(c.bytes) + " bytes");
    Session s;
    const std::string frame(c.bytes, '\x7f');
    ASSERT_TRUE(s.read(c.json, &frame));
    if (c.frame) {
      EXPECT_GT(s.request.frameW, 0);
      EXPECT_EQ(s.request.frameRgb.size(), c.bytes);
    } else {
      // A refused frame clears both sizes, so a width above zero tells callers that pixels are
      // present.
      EXPECT_EQ(s.request.frameW, 0);
      EXPECT_EQ(s.request.frameH, 0);
      EXPECT_TRUE(s.request.frameRgb.empty());
    }
  }
}

TEST(SessionRequest, FrameKeepsTheFileBytesInOrder) {
  Session s;
  // Built from a list of characters because a plain string literal would end at the leading zero
  // byte. Bytes from 0x80 up show that no sign or text conversion alters them.
  const std::string frame = {'\x00', '\xff', '\x33', '\x80', '\x01', '\x02', '\x10', '\x20', '\x30',
                             '\xfe', '\x00', '\xff'};
  ASSERT_TRUE(s.read(R"({"frameW":2,"frameH":2})", &frame));
  EXPECT_EQ(s.request.frameRgb, std::vector<std::uint8_t>(frame.begin(), frame.end()));
}

// The program judges request.json before its window and reads frame.rgb while the window is made.
TEST(SessionRequest, FrameReadLaterGivesTheSameRequest) {
  const std::string good(12, '\x40');
  struct Case {
    const char* what;
    const char* json;
    const std::string* frame;
    std::int32_t frameW;  // after readSessionFrame
  };
  const std::string shortFrame(11, '\x40');
  const Case cases[] = {
      {"a good frame", R"({"frameW":2,"frameH":2})", &good, 2},
      {"a frame one byte short", R"({"frameW":2,"frameH":2})", &shortFrame, 0},
      {"no frame.rgb", R"({"frameW":2,"frameH":2})", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    writeBytes(folder / "request.json", c.json);
    if (c.frame) writeBytes(folder / "frame.rgb", *c.frame);
    SessionRequest now, later;
    ASSERT_TRUE(readSessionRequest(folder.path(), now));
    ASSERT_TRUE(readSessionRequest(folder.path(), later, FrameRead::later));
    EXPECT_TRUE(later.frameRgb.empty()) << "frame.rgb is not read yet";
    // The folder comes from the request itself, which the first read has filled in, so the order
    // of the two calls matters.
    readSessionFrame(later.sessionFolder, later);
    EXPECT_EQ(later.frameW, c.frameW);
    EXPECT_EQ(now.frameW, c.frameW);
    EXPECT_EQ(later.frameH, now.frameH);
    EXPECT_EQ(later.frameRgb, now.frameRgb);
  }
  // The frame here is good, so the refusal comes from the JSON alone and is already known before
  // any frame is read.
  TempFolder unusable;
  writeBytes(unusable / "request.json", R"({"layer":"1"})");
  writeBytes(unusable / "frame.rgb", good);
  SessionRequest request;
  EXPECT_FALSE(readSessionRequest(unusable.path(), request, FrameRead::later));
}

TEST(SessionRequest, RequestFileCap) {
  // Valid JSON padded with blanks to exactly the cap, then one byte more.
  std::string json = R"({"layer":9})";
  json.resize(requestFileCap, ' ');
  Session atCap;
  ASSERT_TRUE(atCap.read(json));
  EXPECT_EQ(atCap.request.layer, 9);
  json.push_back(' ');
  Session over;
  EXPECT_FALSE(over.read(json));
}

// An empty folder and a folder that does not exist both refuse; the last test tells them apart by
// their reasons.
TEST(SessionRequest, MissingFileAndFolderAreRefused) {
  TempFolder dir;
  SessionRequest request;
  EXPECT_FALSE(readSessionRequest(dir.path(), request));
  EXPECT_FALSE(readSessionRequest(dir / "absent", request));
}

// Levels count the request's own object; a refusal says the file is not valid JSON, as for any
// document the parser refuses.
TEST(SessionRequest, HostileRequests) {
  const std::size_t limit = vlv::jsonDepthLimit;
  const std::string good = R"({"layer":4})";
  // The outer object is one level, so only levels - 1 arrays go inside it. Levels must be at least
  // 1, or the unsigned subtraction wraps.
  const auto nested = [](std::size_t levels) { return R"({"layer":4,"x":)" + nestedArrays(levels - 1) + "}"; };
  struct Case {
    const char* what;
    std::string json;
    bool ok;
  };
  // The very deep rows must come back as an ordinary refusal instead of exhausting the stack.
  // After the object only white space may follow.
  const Case cases[] = {
      {"at the limit", nested(limit), true},
      {"one past the limit", nested(limit + 1), false},
      {"200,000 levels", nested(200000), false},
      {"400,000 levels cut short", R"({"x":)" + std::string(400000, '['), false},
      {"NUL and garbage after it", withNulAndGarbage(good), false},
      {"text after it", good + "x", false},
      {"white space after it", good + " \t\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    // Written directly rather than through Session::read, which has no way to hand back the
    // reason.
    writeBytes(s.folder / "request.json", c.json);
    std::string why;
    EXPECT_EQ(readSessionRequest(s.folder.path(), s.request, FrameRead::now, &why), c.ok);
    if (c.ok) {
      EXPECT_EQ(s.request.layer, 4);
    } else {
      EXPECT_EQ(why, "request.json is not valid JSON");
    }
  }
}

// The reason is what the program's one line on standard error names, so each kind of refusal
// must give its own.
TEST(SessionRequest, AnUnusableRequestSaysWhy) {
  std::string overCap = R"({"layer":9})";
  // One byte over the cap. The content is still valid JSON, so only the size can be the reason.
  overCap.resize(requestFileCap + 1, ' ');
  struct Case {
    const char* what;
    // Puts the fault into an existing, empty folder; doing nothing is itself the case of a missing
    // file.
    std::function<void(const std::filesystem::path&)> make;
    std::string why;
  };
  const Case cases[] = {
      {"no request.json", [](const auto&) {}, "request.json is missing"},
      {"request.json is a folder", [](const auto& f) { std::filesystem::create_directory(f / "request.json"); },
       "request.json is not a file"},
      {"over the cap", [&](const auto& f) { writeBytes(f / "request.json", overCap); },
       "request.json is larger than 1 MiB"},
      {"cut short", [](const auto& f) { writeBytes(f / "request.json", R"({"layer":1)"); },
       "request.json is not valid JSON"},
      {"an array", [](const auto& f) { writeBytes(f / "request.json", "[1]"); }, "request.json is not a JSON object"},
      {"layer as text", [](const auto& f) { writeBytes(f / "request.json", R"({"layer":"3"})"); },
       "request.json holds a member of the wrong type or shape"},
      {"short tint", [](const auto& f) { writeBytes(f / "request.json", R"({"params":{"tint":[1,2]}})"); },
       "request.json holds a member of the wrong type or shape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    c.make(folder.path());
    SessionRequest request;
    // Fresh for each row, so a reason left by an earlier case cannot satisfy this one.
    std::string why;
    EXPECT_FALSE(readSessionRequest(folder.path(), request, FrameRead::now, &why));
    EXPECT_EQ(why, c.why);
  }
  // Kept out of the table because each row there starts from a folder that exists.
  TempFolder parent;
  SessionRequest request;
  std::string why;
  EXPECT_FALSE(readSessionRequest(parent / "absent", request, FrameRead::now, &why));
  EXPECT_EQ(why, "the folder does not exist");
}
