/*
 * Checks how parseCatalog turns a JSON catalog into a list of TextureInfo. The tests start from
 * one valid entry, change a single thing, write the document as text and look at what reaches the
 * list. Two outcomes are kept apart throughout: a bad entry disappears while the parse still
 * succeeds, and a bad document makes the parse fail and leaves the caller's list as it was. To see
 * the second, the list is filled beforehand with a marker entry that a successful parse must
 * replace.
 */
#include "explorer/service/catalog_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/hostile_json.h"

using Json = nlohmann::json;
using testing_support::nestedArrays;
using testing_support::withNulAndGarbage;

namespace {

// 64 characters, the only digest length the validity cases accept. The two differ so that swapping
// the qualities would show.
const std::string digestA(64, 'a');
const std::string digestB(64, 'b');

// Every member is acceptable, and each number differs between the two qualities, so a value read
// from the wrong one is noticed. Tests that expect a refusal rely on this entry being kept when
// unchanged.
Json validEntry(const std::string& id = "oak_01") {
  return Json{{"id", id},
              {"name", "Oak"},
              {"category", "Wood"},
              {"blend", "Overlay"},
              {"fit", "fit"},
              {"tags", {"brown", "grain"}},
              {"qualities",
               {{"1080", {{"size", 1024}, {"width", 1920}, {"height", 1080}, {"sha256", digestA}}},
                {"4k", {{"size", 4096}, {"width", 3840}, {"height", 2160}, {"sha256", digestB}}}}}};
}

// Takes any JSON values, not just objects, so strings and nulls can stand as entries. The array is
// created explicitly: without it an empty list would be written as null instead of [].
std::string documentOf(const std::vector<Json>& entries) {
  Json document = Json::object();
  document["textures"] = Json::array();
  for (const Json& e : entries) document["textures"].push_back(e);
  return document.dump();
}

// Put in the list before parsing: if "kept" is still there afterwards, the parser did not touch
// the list.
TextureInfo sentinel() {
  TextureInfo info;
  info.id = "kept";
  return info;
}

}  // namespace

TEST(CatalogDocument, ReadsEveryField) {
  // Unknown members, in the entry or among its qualities, must not cost the entry its place, even
  // when "8k" is a string rather than an object.
  Json second = validEntry("b2");
  second["extra"] = {{"ignored", true}};
  second["qualities"]["8k"] = "ignored";
  std::vector<TextureInfo> list{sentinel()};
  ASSERT_TRUE(parseCatalog(documentOf({validEntry(), second, validEntry()}), list));
  ASSERT_EQ(list.size(), 3u) << "document order, duplicates kept";
  EXPECT_EQ(list[0].id, "oak_01");
  EXPECT_EQ(list[1].id, "b2");
  EXPECT_EQ(list[2].id, "oak_01");

  const TextureInfo& t = list[0];
  EXPECT_EQ(t.name, "Oak");
  EXPECT_EQ(t.category, "Wood");
  EXPECT_EQ(t.blend, "Overlay");
  EXPECT_EQ(t.fit, 1);
  EXPECT_EQ(t.tags, (std::vector<std::string>{"brown", "grain"}));
  // Index 0 is the "1080" quality and index 1 the "4k" one.
  EXPECT_EQ(t.qualities[0].size, 1024u);
  EXPECT_EQ(t.qualities[0].width, 1920);
  EXPECT_EQ(t.qualities[0].height, 1080);
  EXPECT_EQ(t.qualities[0].sha256, digestA);
  EXPECT_EQ(t.qualities[1].size, 4096u);
  EXPECT_EQ(t.qualities[1].width, 3840);
  EXPECT_EQ(t.qualities[1].height, 2160);
  EXPECT_EQ(t.qualities[1].sha256, digestB);
}

TEST(CatalogDocument, EntryValidity) {
  using Edit = std::function<void(Json&)>;
  struct Case {
    const char* what;
    Edit edit;
    bool kept;
  };
  // The returned lambdas run after these helpers have returned, so they capture by value;
  // capturing by reference would leave them with dangling parameters.
  auto q1080 = [](const char* key, Json value) { return [=](Json& e) { e["qualities"]["1080"][key] = value; }; };
  auto q4k = [](const char* key, Json value) { return [=](Json& e) { e["qualities"]["4k"][key] = value; }; };
  auto set = [](const char* key, Json value) { return [=](Json& e) { e[key] = value; }; };
  auto drop = [](const char* key) { return [=](Json& e) { e.erase(key); }; };
  // Limits are tested on both sides: ids of 2 and 63 characters pass while 1 and 64 fail, and a
  // size of 67108864 passes while 67108865 fails. Descriptive members may be missing or of the
  // wrong type, but id and both qualities are required.
  const Case cases[] = {
      {"unchanged", [](Json&) {}, true},
      {"id ab", set("id", "ab"), true},
      {"id of 63", set("id", std::string(63, 'z')), true},
      {"id of 1", set("id", "a"), false},
      {"id of 64", set("id", std::string(64, 'z')), false},
      {"id _ab", set("id", "_ab"), false},
      {"id Ab", set("id", "Ab"), false},
      {"id a-b", set("id", "a-b"), false},
      {"id a.b", set("id", "a.b"), false},
      {"id a number", set("id", 12), false},
      {"no id", drop("id"), false},
      {"no name, category, blend, fit, tags", [](Json& e) { for (auto k : {"name", "category", "blend", "fit", "tags"}) e.erase(k); }, true},
      {"name not a string", set("name", 5), true},
      {"size 1", q1080("size", 1), true},
      {"size 64 MiB", q1080("size", 67108864), true},
      {"size 64 MiB + 1", q1080("size", 67108865), false},
      {"size 0", q1080("size", 0), false},
      {"size -1", q1080("size", -1), false},
      {"size 1024.0", q1080("size", 1024.0), false},
      {"size as text", q1080("size", "1024"), false},
      {"size true", q4k("size", true), false},
      {"size 2^64 - 1", q4k("size", 18446744073709551615ull), false},
      {"width 32767", q1080("width", 32767), true},
      {"width 32768", q1080("width", 32768), false},
      // Would wrap around to 1 in 32 bits.
      {"width 2^32 + 1", q1080("width", 4294967297ll), false},
      {"width -5", q4k("width", -5), false},
      {"height 0", q4k("height", 0), false},
      {"height 1", q4k("height", 1), true},
      {"height 2.0", q4k("height", 2.0), false},
      {"sha256 of 63", q4k("sha256", std::string(63, 'a')), false},
      {"sha256 of 65", q1080("sha256", std::string(65, 'a')), false},
      {"sha256 not hexadecimal", q1080("sha256", std::string(64, 'Z')), true},
      {"sha256 a number", q1080("sha256", 1), false},
      {"no 4k", [](Json& e) { e["qualities"].erase("4k"); }, false},
      {"no 1080", [](Json& e) { e["qualities"].erase("1080"); }, false},
      {"4k an array", [](Json& e) { e["qualities"]["4k"] = Json::array({1, 2}); }, false},
      {"qualities an array", set("qualities", Json::array()), false},
      {"no qualities", drop("qualities"), false},
      {"entry a string", [](Json& e) { e = "oak_01"; }, false},
      {"entry null", [](Json& e) { e = nullptr; }, false},
  };
  for (const Case& c : cases) {
    // A fresh entry for each case, so that edits never add up.
    Json entry = validEntry();
    c.edit(entry);
    std::vector<TextureInfo> list;
    // The parse succeeds even when the only entry is refused; just the list's length tells the two
    // apart.
    ASSERT_TRUE(parseCatalog(documentOf({entry}), list)) << c.what;
    EXPECT_EQ(list.size(), c.kept ? 1u : 0u) << c.what;
  }
}

// The tail continues right after the size number and closes the whole document, so the spelling of
// that number is the one thing that varies.
TEST(CatalogDocument, IntegersOnlyAsWritten) {
  // The same values written by hand, as a service might: fraction or exponent refuse the entry.
  const std::string tail = R"(,"width":2,"height":2,"sha256":")" + digestA + R"("},"4k":{"size":1,"width":1,"height":1,"sha256":")" +
                           digestB + R"("}}}]})";
  struct Case {
    const char* size;
    bool kept;
  };
  // 1e3 is a whole number in value and still refused for its spelling. The last case is 2^64, one
  // more than an unsigned 64-bit integer holds.
  const Case cases[] = {{"1024", true}, {"1024.0", false}, {"1e3", false}, {"1E3", false}, {"-0", false},
                        {"1024.5", false}, {"18446744073709551616", false}};
  for (const Case& c : cases) {
    const std::string text = R"({"textures":[{"id":"ab","qualities":{"1080":{"size":)" + std::string(c.size) + tail;
    std::vector<TextureInfo> list;
    ASSERT_TRUE(parseCatalog(text, list)) << text;
    EXPECT_EQ(list.size(), c.kept ? 1u : 0u) << c.size;
  }
}

namespace {

// A document of one valid entry with one member replaced, parsed; empty when it does not parse.
std::vector<TextureInfo> parseWith(const char* key, const Json& value) {
  Json entry = validEntry();
  entry[key] = value;
  std::vector<TextureInfo> list;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(parseCatalog(documentOf({entry}), list));
  return list;
}

}  // namespace

TEST(CatalogDocument, FitAndTags) {
  struct FitCase {
    Json value;
    std::int32_t fit;
  };
  // Matching is exact: another case or a trailing space gives -1, as does a value that is not a
  // string. The entry itself is kept.
  const FitCase fits[] = {{"fill", 0}, {"fit", 1}, {"stretch", 2}, {"Fill", -1}, {"FIT", -1},
                          {"stretch ", -1}, {"", -1}, {1, -1}, {nullptr, -1}};
  for (const FitCase& c : fits) {
    const std::vector<TextureInfo> list = parseWith("fit", c.value);
    // Stops the test here, since list[0] below would read past an empty list.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].fit, c.fit) << c.value.dump();
  }

  struct TagCase {
    Json value;
    std::vector<std::string> tags;
  };
  // Strings are kept in order and other elements skipped; "c" inside the nested array is not
  // lifted out. A value that is not an array gives no tags.
  const TagCase tags[] = {
      {"brown", {}},
      {Json::array({"a", 1, "b", nullptr, Json::array({"c"}), 2.5, "d"}), {"a", "b", "d"}},
      {Json::array(), {}},
      {Json::object({{"a", "b"}}), {}},
  };
  for (const TagCase& c : tags) {
    const std::vector<TextureInfo> list = parseWith("tags", c.value);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].tags, c.tags) << c.value.dump();
  }
}

TEST(CatalogDocument, DocumentShape) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Only the outer shape decides success: an object whose "textures" is an array. The last case
  // succeeds although none of its three elements is a usable entry.
  const Case cases[] = {
      {"", false},
      {"not json", false},
      {"null", false},
      {"[]", false},
      {R"([{"textures":[]}])", false},
      {"{}", false},
      {R"({"textures":{}})", false},
      {R"({"textures":"oak_01"})", false},
      {R"({"textures":null})", false},
      {R"({"textures":[)", false},
      {documentOf({validEntry()}).substr(0, 60), false},
      {R"({"textures":[]})", true},
      {R"({"version":2,"textures":[1,"x",null]})", true},
  };
  for (const Case& c : cases) {
    std::vector<TextureInfo> list{sentinel()};
    EXPECT_EQ(parseCatalog(c.text, list), c.ok) << c.text;
    if (c.ok) {
      EXPECT_TRUE(list.empty()) << "replaced by no entries: " << c.text;
    } else {
      ASSERT_EQ(list.size(), 1u) << "untouched: " << c.text;
      EXPECT_EQ(list[0].id, "kept");
    }
  }
}

// The service's answer and the offline copy alike. Levels count the document's object and its
// "textures" array; a refused document leaves the list as it was (and is not stored as the copy).
TEST(CatalogDocument, HostileDocuments) {
  const std::size_t limit = vlv::jsonDepthLimit;
  const std::string good = documentOf({validEntry()});
  // The object and the array take two levels, so the filler gets levels - 2; levels must be at
  // least 2 or the unsigned subtraction wraps. The filler is no valid entry, so an accepted
  // document yields just the good one.
  const auto nestedBeside = [&](std::size_t levels) {
    return R"({"textures":[)" + validEntry().dump() + "," + nestedArrays(levels - 2) + "]}";
  };
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  // The lone NUL is appended as a std::string of length 1, because a "\0" literal would be read as
  // an empty C string and add nothing.
  const Case cases[] = {
      {"at the limit", nestedBeside(limit), true},
      {"one past the limit", nestedBeside(limit + 1), false},
      {"100,000 levels", R"({"textures":[],"x":)" + nestedArrays(100000) + "}", false},
      {"NUL and garbage after it", withNulAndGarbage(good), false},
      {"NUL alone after it", good + std::string(1, '\0'), false},
      {"text after it", good + "x", false},
      {"a second document after it", good + good, false},
      {"white space around it", " \r\n\t" + good + " \r\n\t", true},
  };
  for (const Case& c : cases) {
    std::vector<TextureInfo> list{sentinel()};
    EXPECT_EQ(parseCatalog(c.text, list), c.ok) << c.what;
    // One entry is expected either way, so the id below tells replacement from an untouched list.
    ASSERT_EQ(list.size(), 1u) << c.what;
    EXPECT_EQ(list[0].id, c.ok ? "oak_01" : "kept") << c.what;
  }
}

// Bad entries of two kinds sit between good ones: an object with a width one over the limit, and a
// plain string. Those around them must survive in order.
TEST(CatalogDocument, InvalidEntriesDropOneByOne) {
  Json bad = validEntry("zz");
  bad["qualities"]["4k"]["width"] = 32768;
  std::vector<TextureInfo> list;
  ASSERT_TRUE(parseCatalog(documentOf({validEntry("a1"), bad, "junk", validEntry("c3")}), list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "a1");
  EXPECT_EQ(list[1].id, "c3");
}
