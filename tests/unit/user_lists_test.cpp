// Favourites and recently applied textures: the two files in the data folder, the star on the
// cards, Ctrl+D, and the sidebar's two rows, driven through the GUI library's own input.
#include "explorer/app/user_lists.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <memory>
#include <string>

#include "explorer/ui/grid.h"
#include "tests/support/catalog_app.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/headless_gui.h"
#include "tests/support/hostile_json.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui_places.h"

using testing_support::cardCentre;
using testing_support::cardCorner;
using testing_support::childWindow;
using testing_support::nestedArrays;
using testing_support::readBytes;
using testing_support::searchField;
using testing_support::sidebarRow;
using testing_support::textureEntry;
using testing_support::withNulAndGarbage;
using testing_support::writeBytes;

namespace {

// Tests the favourites and recent lists first as text, then in a running app. The file tests pass
// strings to the parsers and compare what survives, from single bad entries to nesting past the
// depth limit. The Lists tests write files into a sandboxed data folder, call start() to build an
// app that reads them, send mouse and key events, and compare the app's lists, its visible cards
// and the files' bytes. start() has to come before the first event, and calling it again stands
// for the next run. Favourites come out of a set, so they are expected in alphabetical order, not
// in the order they were marked.
std::vector<std::string> ids(const std::set<std::string, std::less<>>& set) { return {set.begin(), set.end()}; }

// Joins id and quality, as in "oak_02/0", so one comparison covers both and the order. The time is
// left out and needs its own check.
std::vector<std::string> recentIds(const std::vector<RecentEntry>& recent) {
  std::vector<std::string> out;
  for (const RecentEntry& e : recent) out.push_back(e.id + "/" + std::to_string(e.quality));
  return out;
}

}  // namespace

TEST(UserListFiles, UnusableFavouritesReadAsEmptyAndBadIdsAreDropped) {
  // A document of the wrong shape gives an empty set, while in a proper "ids" array only the bad
  // elements go: a path, capitals, a leading underscore, a number, null. The repeated oak_02
  // merges into one. gone_99 stays, since the parser does not consult the catalog.
  const struct {
    const char* json;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {}},
      {"{not json", {}},
      {"[\"oak_02\"]", {}},
      {R"({"ids":"oak_02"})", {}},
      {R"({"ids":["oak_02","../etc","A_B","_x",7,null,"oak_02","gone_99"]})", {"gone_99", "oak_02"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(parseFavourites(c.json)), c.ids) << c.json;
  EXPECT_EQ(favouritesBytes(parseFavourites(R"({"ids":["pine_03","oak_02"]})")), R"({"ids":["oak_02","pine_03"]})");
}

TEST(UserListFiles, RecentKeepsOneEntryPerTextureNewestFirstUpToTheLimit) {
  std::vector<RecentEntry> recent;
  // Adds tex_100 to tex_124 at times 1000 to 1024. That is one more than the 24 the list holds, so
  // the last call pushes out tex_100.
  for (int i = 0; i < 25; ++i) addRecent(recent, "tex_" + std::to_string(100 + i), i % 2, 1000 + i);
  ASSERT_EQ(recent.size(), 24u);
  EXPECT_EQ(recent.front().id, "tex_124");
  EXPECT_EQ(recent.front().time, 1024);
  EXPECT_EQ(recent.back().id, "tex_101") << "the oldest fell off";

  // tex_110 was added at quality 0. Its old entry is replaced, not joined by a second one, so the
  // size stays 24 and nothing falls off the end.
  addRecent(recent, "tex_110", 1, 2000);  // applied again, at the other quality
  ASSERT_EQ(recent.size(), 24u);
  EXPECT_EQ(recentIds(recent)[0], "tex_110/1");
  EXPECT_EQ(std::count_if(recent.begin(), recent.end(), [](const RecentEntry& e) { return e.id == "tex_110"; }), 1);

  EXPECT_EQ(recentIds(parseRecent(recentBytes(recent))), recentIds(recent)) << "the file reads back as written";
  // The first a_1 wins, so quality 1 is kept. The path id, quality 2, the quality given as a
  // string and the bare 7 are dropped one by one, without losing the rest. d_4 has no time and is
  // still accepted.
  const char* file = R"({"recent":[{"id":"a_1","quality":1,"time":5},{"id":"a_1","quality":0,"time":4},)"
                     R"({"id":"../x","quality":0},{"id":"b_2","quality":2},{"id":"c_3","quality":"0"},)"
                     R"({"id":"d_4","quality":0},7]})";
  EXPECT_EQ(recentIds(parseRecent(file)), (std::vector<std::string>{"a_1/1", "d_4/0"}));
  EXPECT_TRUE(parseRecent("{\"recent\":[").empty());
}

// Levels count the lists' own object and array: at the limit the id beside the nesting is kept.
// Past it, or with anything but white space after the document, the file is unusable.
TEST(UserListFiles, HostileFilesReadAsEmptyWithoutCrashing) {
  const std::size_t limit = vlv::jsonDepthLimit;
  const std::string goodFavourites = R"({"ids":["oak_02"]})";
  // The object and its "ids" array are two levels themselves, so nestedArrays supplies the other
  // levels - 2. The count is unsigned: fewer than 2 levels would wrap round to a huge number.
  const auto favourites = [](std::size_t levels) {
    return R"({"ids":["oak_02",)" + nestedArrays(levels - 2) + "]}";
  };
  // Failures print the description, as the JSON can run to 100,000 brackets. In the string case
  // the escaped quote must not end the string, or the "[" after it would count as nesting.
  const struct {
    const char* what;
    std::string json;
    std::vector<std::string> ids;
  } favouriteCases[] = {
      {"at the limit", favourites(limit), {"oak_02"}},
      {"one past the limit", favourites(limit + 1), {}},
      {"100,000 levels", R"({"ids":)" + nestedArrays(100000) + "}", {}},
      {"cut short inside deep nesting", R"({"ids":)" + std::string(100000, '['), {}},
      {"brackets inside a string are text", R"({"ids":["oak_02",")" + std::string(200, '[') + R"(\"["]})", {"oak_02"}},
      {"NUL and garbage after it", withNulAndGarbage(goodFavourites), {}},
      {"text after it", goodFavourites + " x", {}},
      {"white space after it", goodFavourites + " \t\r\n", {"oak_02"}},
  };
  for (const auto& c : favouriteCases) EXPECT_EQ(ids(parseFavourites(c.json)), c.ids) << c.what;

  const std::string entry = R"({"id":"a_1","quality":1,"time":5})";
  const std::string goodRecent = R"({"recent":[)" + entry + "]}";
  const auto recent = [&](std::size_t levels) {
    return R"({"recent":[)" + entry + "," + nestedArrays(levels - 2) + "]}";
  };
  const struct {
    const char* what;
    std::string json;
    std::vector<std::string> entries;
  } recentCases[] = {
      {"at the limit", recent(limit), {"a_1/1"}},
      {"one past the limit", recent(limit + 1), {}},
      {"32,700 levels inside the file's cap", R"({"recent":[)" + entry + "," + nestedArrays(32700) + "]}", {}},
      {"NUL and garbage after it", withNulAndGarbage(goodRecent), {}},
      {"text after it", goodRecent + "]", {}},
      {"white space after it", goodRecent + "\n\n", {"a_1/1"}},
  };
  for (const auto& c : recentCases) EXPECT_EQ(recentIds(parseRecent(c.json)), c.entries) << c.what;
}

namespace {

// Members are destroyed in reverse order, so the app goes before the GUI, the renderer and the
// folders it uses. With no filter set, card i is list[i], which is what the card and star numbers
// in the tests rely on.
struct Lists : ::testing::Test {
  testing_support::DataFolderSandbox sandbox;
  testing_support::TempFolder session;
  std::shared_ptr<testing_support::NullRenderer> renderer = std::make_shared<testing_support::NullRenderer>();
  testing_support::HeadlessGui gui;
  std::unique_ptr<App> app;
  // oak_02 is stored at 1080, steel_05 at 4K only.
  std::vector<TextureInfo> list = {
      textureEntry("dust_01", "Dust Film", "Grain", "Screen"), textureEntry("oak_02", "Roble", "Wood", "Multiply"),
      textureEntry("pine_03", "Pino", "Wood"),                 textureEntry("slate_04", "Pizarra", "Stone"),
      textureEntry("steel_05", "Acero", "Metal"),
  };

  // Starts a run on whatever the data folder holds, so files written before the call are what the
  // app reads. The reset destroys the old app first; assignment alone would build the new one
  // while the old still lived. With withSession false the session folder stays empty, which makes
  // the run browse-only.
  void start(bool withSession = true) {
    app.reset();
    ASSERT_TRUE(testing_support::storeTexture(list[1], 0));
    ASSERT_TRUE(testing_support::storeTexture(list[4], 1));
    SessionRequest request;
    if (withSession) request.sessionFolder = session.path();
    app = testing_support::appWithCatalog(std::move(request), list, renderer);
    gui.frames(*app, 2);
  }

  std::vector<std::string> visibleIds() const {
    std::vector<std::string> out;
    for (std::int32_t i : app->visibleIndices) out.push_back(app->catalog[static_cast<std::size_t>(i)].id);
    return out;
  }
  std::vector<std::string> favourites() const { return ids(app->userLists.favourites); }
  // Reads the file itself, to show that a change was saved. An unusable file also gives an empty
  // list, so tests that care compare the raw bytes.
  std::vector<std::string> storedFavourites() const { return ids(parseFavourites(readBytes(favouritesPath()))); }
  // Counts cards as they are shown, so under a filter or a sidebar row the number is not a catalog
  // index.
  ImVec2 star(int i) const { return testing_support::cardStar(i); }
};

}  // namespace

TEST_F(Lists, AClickOnTheStarTogglesWithoutSelectingOrApplying) {
  start();
  gui.click(*app, star(2));
  EXPECT_EQ(favourites(), std::vector<std::string>{"pine_03"});
  EXPECT_EQ(app->selectedId, "") << "the star is not the card";
  EXPECT_EQ(readBytes(favouritesPath()), R"({"ids":["pine_03"]})");

  // On the selected, stored texture two clicks mark and unmark it, and apply nothing.
  gui.click(*app, cardCentre(1));
  ASSERT_EQ(app->selectedId, "oak_02");
  gui.doubleClick(*app, star(1));
  EXPECT_EQ(favourites(), std::vector<std::string>{"pine_03"});
  EXPECT_FALSE(app->done);
  EXPECT_FALSE(std::filesystem::exists(session / "result.json"));

  // A press elsewhere on the card that is released on the star is a click on the card.
  ImGuiIO& io = ImGui::GetIO();
  // Each event gets a frame of its own, so the GUI sees the move, the press, the drag and the
  // release as separate steps, with the press belonging to the card.
  io.AddMousePosEvent(cardCentre(3).x, cardCentre(3).y);
  gui.frame(*app);
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
  gui.frame(*app);
  io.AddMousePosEvent(star(3).x, star(3).y);
  gui.frame(*app);
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
  gui.frame(*app);
  EXPECT_EQ(app->selectedId, "slate_04");
  EXPECT_EQ(favourites(), std::vector<std::string>{"pine_03"});

  // The last favourite is removed by writing an empty array; the file is not deleted.
  gui.click(*app, star(2));
  EXPECT_TRUE(favourites().empty());
  EXPECT_EQ(readBytes(favouritesPath()), R"({"ids":[]})");
}

TEST_F(Lists, CtrlDTogglesTheSelectedTextureWithTheSearchFieldFocusedOrNot) {
  start();
  gui.pressKey(*app, ImGuiKey_D, ImGuiMod_Ctrl);
  EXPECT_TRUE(favourites().empty()) << "nothing selected";

  gui.click(*app, cardCentre(0));
  gui.pressKey(*app, ImGuiKey_D, ImGuiMod_Ctrl);
  EXPECT_EQ(favourites(), std::vector<std::string>{"dust_01"});
  EXPECT_EQ(std::string(app->searchText.data()), "") << "no type-ahead";

  gui.click(*app, searchField());
  gui.typeText(*app, "d");
  // Makes sure the field really has the focus, or the shortcut below would only repeat the
  // unfocused case above.
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  gui.pressKey(*app, ImGuiKey_D, ImGuiMod_Ctrl);
  EXPECT_TRUE(favourites().empty());
  EXPECT_EQ(std::string(app->searchText.data()), "d") << "the field keeps its text";
  EXPECT_EQ(storedFavourites(), std::vector<std::string>{});
}

TEST_F(Lists, TheFavouritesRowShowsThemInCatalogOrderAndCountsWhateverTheFilters) {
  // Written by hand in another order, with a texture the catalog no longer has.
  writeBytes(favouritesPath(), R"({"ids":["steel_05","gone_99","dust_01","slate_04"]})");
  start();
  std::string text = gui.frameText(*app);
  // The file names four favourites but the row says 3: gone_99 is not in the catalog and is not
  // counted.
  for (const char* row : {"All 5", "Favourites 3", "Recent 0", "Grain 1"}) {
    EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
  }
  gui.click(*app, sidebarRow(1));
  EXPECT_EQ(app->sidebarList, App::SidebarList::favourites);
  EXPECT_EQ(visibleIds(), (std::vector<std::string>{"dust_01", "slate_04", "steel_05"}));
  text = gui.frameText(*app);
  EXPECT_NE(text.find("3 of 5"), std::string::npos) << text;

  // The search and the switch narrow the row's cards, never its count.
  gui.typeText(*app, "s");
  gui.typeText(*app, "t");
  // "st" is in Dust and steel_05, and slate_04 has it in its category, Stone. Adding "e" leaves
  // steel_05 alone, as "ste" is in neither Dust nor Stone.
  EXPECT_EQ(visibleIds(), (std::vector<std::string>{"dust_01", "slate_04", "steel_05"}));
  gui.typeText(*app, "e");
  EXPECT_EQ(visibleIds(), (std::vector<std::string>{"steel_05"}));
  text = gui.frameText(*app);
  EXPECT_NE(text.find("Favourites 3"), std::string::npos) << text;
  // Escape clears the search, so all three cards are back for the clicks that follow.
  gui.pressKey(*app, ImGuiKey_Escape);

  // Unmarked on the row: the card stays in place under the pointer until a row is chosen, and a
  // second click there marks the same texture again. The texture the catalog lacks stays in the file.
  gui.click(*app, star(0));
  EXPECT_EQ(visibleIds(), (std::vector<std::string>{"dust_01", "slate_04", "steel_05"}));
  EXPECT_EQ(storedFavourites(), (std::vector<std::string>{"gone_99", "slate_04", "steel_05"}));
  text = gui.frameText(*app);
  EXPECT_NE(text.find("Favourites 2"), std::string::npos) << text;
  gui.click(*app, star(0));
  EXPECT_EQ(favourites(), (std::vector<std::string>{"dust_01", "gone_99", "slate_04", "steel_05"}));
  gui.click(*app, star(0));
  // Star 1 is still slate_04 because the unmarked dust_01 keeps its place. Had the row been
  // filtered again at once, slate_04 would have moved to 0 and this click would have unmarked
  // steel_05.
  gui.click(*app, star(1));
  EXPECT_EQ(visibleIds(), (std::vector<std::string>{"dust_01", "slate_04", "steel_05"}));
  EXPECT_EQ(favourites(), (std::vector<std::string>{"gone_99", "steel_05"}));
  gui.click(*app, sidebarRow(1));
  EXPECT_EQ(visibleIds(), std::vector<std::string>{"steel_05"}) << "chosen again: only the favourites";

  gui.click(*app, sidebarRow(4));  // Metal: a category row again
  EXPECT_EQ(app->sidebarList, App::SidebarList::category);
  EXPECT_EQ(visibleIds(), std::vector<std::string>{"steel_05"});
  gui.click(*app, sidebarRow(0));
  EXPECT_EQ(visibleIds().size(), 5u);
}

TEST_F(Lists, FavouritesLastFromOneRunToTheNext) {
  start();
  gui.click(*app, star(4));
  gui.click(*app, star(1));
  start();
  EXPECT_EQ(favourites(), (std::vector<std::string>{"oak_02", "steel_05"}));
  EXPECT_EQ(app->favouriteCount, 2);
}

TEST_F(Lists, ACorruptFavouritesFileIsAnEmptyListAndTheNextToggleMendsIt) {
  writeBytes(favouritesPath(), std::string("{\"ids\":[\"oak_02\"\0\xff", 16));
  start();
  EXPECT_TRUE(app->catalogLoaded);
  EXPECT_EQ(app->favouriteCount, 0);
  gui.click(*app, star(3));
  // Nothing is rescued from the damaged file: oak_02, readable in it, is absent, and the toggle
  // writes a complete new list.
  EXPECT_EQ(readBytes(favouritesPath()), R"({"ids":["slate_04"]})");
}

// The files as the start-up's reading job meets them: this once ended the program on every start.
TEST_F(Lists, DeeplyNestedFilesAreEmptyListsAtStart) {
  writeBytes(favouritesPath(), R"({"ids":)" + nestedArrays(100000) + "}");
  writeBytes(recentPath(), R"({"recent":)" + nestedArrays(32700) + "}");
  start();
  EXPECT_TRUE(app->catalogLoaded);
  EXPECT_EQ(app->favouriteCount, 0);
  EXPECT_EQ(app->recentCount, 0);
}

TEST_F(Lists, EachResultGoesToTheFrontOfTheRecentRow) {
  writeBytes(recentPath(), R"({"recent":[{"id":"gone_99","quality":0,"time":1}]})");
  // Whole seconds, the unit of the stored time. Both are cut down to the second, so the check
  // below must allow them to be equal.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  start();
  gui.click(*app, cardCentre(1));
  gui.pressKey(*app, ImGuiKey_Enter);
  ASSERT_TRUE(app->done);
  std::vector<RecentEntry> stored = parseRecent(readBytes(recentPath()));
  EXPECT_EQ(recentIds(stored), (std::vector<std::string>{"oak_02/0", "gone_99/0"}));
  EXPECT_GE(stored[0].time, before);

  start();  // the next session applies the 4K-only texture at 4K
  // steel_05 is stored at quality 1 only, so this has to be chosen before Enter for the texture to
  // be applied without a download.
  app->qualityChoice["steel_05"] = 1;
  gui.click(*app, cardCentre(4));
  gui.pressKey(*app, ImGuiKey_Enter);
  ASSERT_TRUE(app->done);
  EXPECT_EQ(recentIds(parseRecent(readBytes(recentPath()))),
            (std::vector<std::string>{"steel_05/1", "oak_02/0", "gone_99/0"}));

  start();
  const std::string text = gui.frameText(*app);
  EXPECT_NE(text.find("Recent 2"), std::string::npos) << "only the catalog's\n" << text;
  gui.click(*app, sidebarRow(2));
  EXPECT_EQ(visibleIds(), (std::vector<std::string>{"steel_05", "oak_02"})) << "newest first";
  // The catalog has oak_02 before steel_05 and this row has them the other way round, so a step
  // right that ends on oak_02 follows the row.
  gui.pressKey(*app, ImGuiKey_DownArrow);
  gui.pressKey(*app, ImGuiKey_RightArrow);
  EXPECT_EQ(app->selectedId, "oak_02") << "the keys follow the row's order";

  // Each card of the row has the quality it was applied at, and Enter applies that one.
  EXPECT_EQ(app->chosenQuality("steel_05"), 1);
  EXPECT_NE(gui.frameText(*app).find("Metal Downloaded"), std::string::npos) << "its 4K file is stored";
  gui.click(*app, cardCentre(0));
  gui.pressKey(*app, ImGuiKey_Enter);
  ASSERT_TRUE(app->done);
  EXPECT_NE(readBytes(session / "result.json").find(R"("id":"steel_05","quality":1)"), std::string::npos)
      << readBytes(session / "result.json");
}

TEST_F(Lists, ABrowseOnlyRunRecordsNothing) {
  start(false);
  // oak_02 is stored and could be applied at once, so what stops Enter here is the absence of a
  // session, not a pending download.
  gui.click(*app, cardCentre(1));
  gui.pressKey(*app, ImGuiKey_Enter);
  EXPECT_FALSE(app->done);
  EXPECT_FALSE(std::filesystem::exists(recentPath()));
}

TEST_F(Lists, TheRowsSpeakBothLanguages) {
  const struct {
    bool spanish;
    const char* favourites;
    const char* recent;
  } cases[] = {{false, "Favourites 1", "Recent 0"}, {true, "Favoritas 1", "Recientes 0"}};
  writeBytes(favouritesPath(), R"({"ids":["pine_03"]})");
  start();
  for (const auto& c : cases) {
    // The language changes in the running app, and the next frame must already show the new labels
    // with the same counts.
    app->spanish = c.spanish;
    const std::string text = gui.frameText(*app);
    EXPECT_NE(text.find(c.favourites), std::string::npos) << text;
    EXPECT_NE(text.find(c.recent), std::string::npos) << text;
  }
}
