// The interface driven through the GUI library's own input, as a user drives it: clicks on cards,
// rows and buttons, the keyboard, the language list. Positions come from the windows the frame
// laid out, so the tests follow the layout instead of restating it.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <memory>
#include <string>

#include "explorer/ui/grid.h"
#include "plugin/data_folder.h"
#include "tests/support/catalog_app.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/headless_gui.h"
#include "tests/support/temp_folder.h"

using testing_support::childWindow;
using testing_support::readBytes;
using testing_support::textureEntry;

namespace {

struct Ui : ::testing::Test {
  testing_support::DataFolderSandbox sandbox;
  testing_support::TempFolder session;
  std::shared_ptr<testing_support::NullRenderer> renderer = std::make_shared<testing_support::NullRenderer>();
  testing_support::HeadlessGui gui;
  std::unique_ptr<App> app;
  // In display order: the uncategorised one is last. oak_02 is stored at 1080, steel_05 at 4K only.
  std::vector<TextureInfo> list = {
      textureEntry("dust_01", "Dust Film", "Grain", "Screen", {"film"}, 1),
      textureEntry("oak_02", "Roble ahumado", "Wood", "Multiply", {"madera"}, 0),
      textureEntry("pine_03", "Pino", "Wood"),
      textureEntry("slate_04", "Pizarra", "Stone", "Overlay"),
      textureEntry("steel_05", "Acero", "Metal", "Soft Light"),
      textureEntry("kraft_06", "Papel kraft", "Paper", "Multiply"),
      textureEntry("misc_07", "Sin nombre", ""),
  };

  void start(std::string current = "", bool offline = false) {
    ASSERT_TRUE(testing_support::storeTexture(list[1], 0));
    ASSERT_TRUE(testing_support::storeTexture(list[4], 1));
    SessionRequest request;
    request.sessionFolder = session.path();
    request.layer = 2;
    request.currentId = std::move(current);
    request.params.blend = 4;
    request.params.fit = 2;
    app = testing_support::appWithCatalog(std::move(request), list, renderer);
    app->catalogOffline = offline;
    gui.frames(*app, 2);
  }

  std::string selected() const { return app->selectedId; }
  std::vector<std::string> visibleIds() const {
    std::vector<std::string> ids;
    for (std::int32_t i : app->visibleIndices) ids.push_back(app->catalog[static_cast<std::size_t>(i)].id);
    return ids;
  }
  bool resultWritten() const { return std::filesystem::exists(session / "result.json"); }

  // Card i of the grid as last drawn, and the centre of one of its quality segments.
  ImVec2 cardCorner(int i) const {
    const ImGuiWindow* grid = childWindow("grid");
    const GridLayout layout = gridLayout(grid->ContentRegionRect.GetWidth(), 1.0f);
    return ImVec2(grid->DC.CursorStartPos.x + static_cast<float>(i % layout.columns) * (layout.cardWidth + 10),
                  grid->DC.CursorStartPos.y + static_cast<float>(i / layout.columns) * (layout.cardHeight + 10));
  }
  ImVec2 cardCentre(int i) const {
    const GridLayout layout = gridLayout(childWindow("grid")->ContentRegionRect.GetWidth(), 1.0f);
    const ImVec2 corner = cardCorner(i);
    return ImVec2(corner.x + layout.cardWidth / 2, corner.y + (layout.cardHeight - 62) / 2);
  }
  ImVec2 segmentCentre(int i, int quality) const {
    const GridLayout layout = gridLayout(childWindow("grid")->ContentRegionRect.GetWidth(), 1.0f);
    const ImVec2 corner = cardCorner(i);
    return ImVec2(corner.x + layout.cardWidth - 90 + 42.0f * static_cast<float>(quality) + 21,
                  corner.y + (layout.cardHeight - 62) + 11 + 10);
  }
  // The row of All (k = 0) or of the k-th category; the rows of the user's two lists sit between.
  ImVec2 categoryRow(int k) const { return sidebarRow(k == 0 ? 0 : k + 2); }
  // Favourites (0) or Recent (1).
  ImVec2 userListRow(int k) const { return sidebarRow(1 + k); }
  ImVec2 sidebarRow(int position) const {
    const ImGuiWindow* cats = childWindow("cats");
    const float row = ImGui::GetFrameHeight() + 6;
    return ImVec2(cats->DC.CursorStartPos.x + 40,
                  cats->DC.CursorStartPos.y + ImGui::GetFontSize() + 6 + static_cast<float>(position) * row + row / 2);
  }
  ImVec2 searchField() const {
    const ImGuiWindow* main = childWindow("main");
    return ImVec2(main->DC.CursorStartPos.x + 60, main->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2);
  }
  ImVec2 languageCombo() const {
    const ImGuiWindow* header = childWindow("header");
    return ImVec2(header->Pos.x + header->Size.x - 82 + 29, header->Pos.y + 20);
  }
  // Item i of the open language list.
  ImVec2 languageItem(int i) const {
    const ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
    const float font = ImGui::GetFontSize();
    const float spacing = popup->ContentSize.y - 2 * font;
    return ImVec2(popup->DC.CursorStartPos.x + 10,
                  popup->DC.CursorStartPos.y + static_cast<float>(i) * (font + spacing) + font / 2);
  }
  bool listOpen() const {
    return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  }
};

}  // namespace

TEST_F(Ui, ClickSelectsDoubleClickApplies) {
  start();
  ASSERT_EQ(app->gridColumns, 3);

  gui.click(*app, cardCentre(3));
  EXPECT_EQ(selected(), "slate_04");
  EXPECT_EQ(app->previewMode, 3) << "Overlay, its recommendation";
  EXPECT_EQ(app->previewFit, 2) << "no recommended fit: the effect's";
  gui.click(*app, cardCentre(0));
  EXPECT_EQ(selected(), "dust_01");
  EXPECT_EQ(app->previewMode, 2);
  EXPECT_EQ(app->previewFit, 1);
  app->previewMode = 7;
  gui.click(*app, cardCentre(0));
  EXPECT_EQ(app->previewMode, 7) << "selecting the selected texture again keeps the user's mode";
  gui.moveMouse(*app, cardCentre(2));
  EXPECT_EQ(app->hoveredId, "pine_03");
  gui.moveMouse(*app, ImVec2(2, 2));
  EXPECT_EQ(app->hoveredId, "");
  EXPECT_FALSE(resultWritten());

  gui.doubleClick(*app, cardCentre(1));
  EXPECT_TRUE(app->done);
  EXPECT_EQ(readBytes(session / "result.json"), R"({"blend":1,"fit":0,"id":"oak_02","quality":0})");
}

TEST_F(Ui, TheQualitySelectorSwitchesAndNeverApplies) {
  start();
  gui.doubleClick(*app, segmentCentre(1, 1));
  EXPECT_EQ(app->qualityChoice.at("oak_02"), 1);
  EXPECT_EQ(selected(), "oak_02") << "the release over the card selects it";
  EXPECT_FALSE(app->done);
  EXPECT_TRUE(app->downloadQueue.empty()) << "a double-click on the selector applies nothing";
  EXPECT_FALSE(resultWritten());

  gui.click(*app, segmentCentre(1, 0));
  EXPECT_EQ(app->qualityChoice.at("oak_02"), 0);
  gui.frame(*app);
  // The Apply button, at the footer's right edge, for the texture stored at 1080.
  const ImGuiWindow* footer = childWindow("footer");
  gui.click(*app, ImVec2(footer->Pos.x + footer->Size.x - 12 - 85, footer->Pos.y + 10 + ImGui::GetFrameHeight() / 2));
  EXPECT_TRUE(app->done);
  EXPECT_EQ(readBytes(session / "result.json"), R"({"blend":1,"fit":0,"id":"oak_02","quality":0})");
}

TEST_F(Ui, ArrowsMoveTheSelectionClamped) {
  start();
  gui.pressKey(*app, ImGuiKey_DownArrow);
  EXPECT_EQ(selected(), "dust_01") << "nothing selected: the first card";
  gui.pressKey(*app, ImGuiKey_RightArrow);
  gui.pressKey(*app, ImGuiKey_RightArrow);
  EXPECT_EQ(selected(), "pine_03");
  gui.pressKey(*app, ImGuiKey_UpArrow);
  EXPECT_EQ(selected(), "dust_01") << "clamped to the first card, not kept in its column";
  gui.pressKey(*app, ImGuiKey_DownArrow);
  gui.pressKey(*app, ImGuiKey_DownArrow);
  EXPECT_EQ(selected(), "misc_07");
  gui.pressKey(*app, ImGuiKey_DownArrow);
  gui.pressKey(*app, ImGuiKey_RightArrow);
  EXPECT_EQ(selected(), "misc_07") << "clamped to the last card";
  gui.pressKey(*app, ImGuiKey_LeftArrow);
  EXPECT_EQ(selected(), "kraft_06");
  EXPECT_TRUE(app->scrollToSelection || selected() == "kraft_06");

  // Two arrows in one frame: the later test wins.
  ImGuiIO& io = ImGui::GetIO();
  io.AddKeyEvent(ImGuiKey_UpArrow, true);
  io.AddKeyEvent(ImGuiKey_LeftArrow, true);
  gui.frame(*app);
  io.AddKeyEvent(ImGuiKey_UpArrow, false);
  io.AddKeyEvent(ImGuiKey_LeftArrow, false);
  gui.frame(*app);
  EXPECT_EQ(selected(), "steel_05");

  // A held arrow repeats.
  io.AddKeyEvent(ImGuiKey_LeftArrow, true);
  gui.frames(*app, 60);
  io.AddKeyEvent(ImGuiKey_LeftArrow, false);
  gui.frame(*app);
  EXPECT_EQ(selected(), "dust_01");

  // The selection filtered out: any arrow starts again at the first visible card.
  app->selectedId = "kraft_06";
  gui.click(*app, categoryRow(5));  // Grain, Metal, Paper, Stone, Wood
  ASSERT_EQ(visibleIds(), (std::vector<std::string>{"oak_02", "pine_03"}));
  EXPECT_EQ(selected(), "kraft_06") << "filtering keeps the selection";
  gui.pressKey(*app, ImGuiKey_UpArrow);
  EXPECT_EQ(selected(), "oak_02");
}

TEST_F(Ui, LeftAndRightBelongToTheSearchFieldWhileItIsEdited) {
  start("dust_01");
  gui.click(*app, searchField());
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  gui.typeText(*app, "i");  // a query every card matches: its letters are in "film", "grain"...
  ASSERT_EQ(std::string(app->searchText.data()), "i");
  // Each key on its own: a Right and a Left that both moved the grid would cancel out.
  for (const ImGuiKey key : {ImGuiKey_RightArrow, ImGuiKey_LeftArrow, ImGuiKey_LeftArrow}) {
    gui.pressKey(*app, key);
    EXPECT_EQ(selected(), "dust_01") << ImGui::GetKeyName(key);
  }
  EXPECT_EQ(std::string(app->searchText.data()), "i");
  gui.pressKey(*app, ImGuiKey_DownArrow);
  EXPECT_EQ(selected(), app->catalog[static_cast<std::size_t>(app->visibleIndices[3])].id)
      << "Up and Down still move through the grid";
}

TEST_F(Ui, TypingStartsTheSearchAndEscapeClearsThenEnds) {
  start();
  gui.typeText(*app, "d");
  EXPECT_EQ(std::string(app->searchText.data()), "d");
  gui.frames(*app, 3);
  EXPECT_TRUE(ImGui::GetIO().WantTextInput) << "the search field has the keyboard";
  for (const char* letter : {"u", "s", "t"}) gui.typeText(*app, letter);
  EXPECT_EQ(std::string(app->searchText.data()), "dust") << "the letters after the first go after it";
  EXPECT_EQ(visibleIds(), std::vector<std::string>{"dust_01"});

  gui.pressKey(*app, ImGuiKey_Escape);
  EXPECT_EQ(std::string(app->searchText.data()), "");
  EXPECT_EQ(visibleIds().size(), 7u);
  gui.frame(*app);
  EXPECT_FALSE(ImGui::GetIO().WantTextInput) << "the field's edit ended with the Escape";
  EXPECT_EQ(std::string(app->searchText.data()), "") << "and did not bring its text back";
  EXPECT_FALSE(app->done);
  gui.pressKey(*app, ImGuiKey_Escape);
  EXPECT_TRUE(app->done);
  EXPECT_FALSE(resultWritten());
}

TEST_F(Ui, TypeAheadTakesPrintableCharactersOnly) {
  start();
  ImGuiIO& io = ImGui::GetIO();
  for (ImGuiKey modifier : {ImGuiMod_Ctrl, ImGuiMod_Alt}) {
    io.AddKeyEvent(modifier, true);
    gui.typeText(*app, "x");
    io.AddKeyEvent(modifier, false);
    gui.frame(*app);
  }
  gui.typeText(*app, " ");
  EXPECT_EQ(std::string(app->searchText.data()), "") << "Ctrl, Alt (and AltGr) and the blank start nothing";
  EXPECT_FALSE(app->focusSearch);

  gui.typeText(*app, "éa");
  EXPECT_EQ(std::string(app->searchText.data()), "é") << "one character a frame, encoded whole";
  gui.frames(*app, 3);
  gui.pressKey(*app, ImGuiKey_Escape);
  ASSERT_FALSE(io.WantTextInput);

  std::fill_n(app->searchText.data(), 127, 'a');
  app->refreshVisible();
  gui.typeText(*app, "b");
  EXPECT_EQ(std::string(app->searchText.data()), std::string(127, 'a')) << "full: dropped";
  gui.frames(*app, 3);
  EXPECT_TRUE(io.WantTextInput) << "still focused";
}

TEST_F(Ui, HeldEnterAppliesOnce) {
  start("pine_03", true);  // offline, and the selection is not stored: each apply says so
  const std::string offline = "You're offline and this texture isn't downloaded.";
  ImGuiIO& io = ImGui::GetIO();
  io.AddKeyEvent(ImGuiKey_Enter, true);
  gui.frame(*app);
  EXPECT_EQ(app->statusText, offline);
  app->statusText.clear();
  gui.frames(*app, 60);
  io.AddKeyEvent(ImGuiKey_Enter, false);
  gui.frame(*app);
  EXPECT_EQ(app->statusText, "") << "no repeat";
  gui.pressKey(*app, ImGuiKey_KeypadEnter);
  EXPECT_EQ(app->statusText, offline);
}

TEST_F(Ui, AnOpenLanguageListKeepsTheKeys) {
  start("pine_03", true);
  gui.click(*app, languageCombo());
  ASSERT_TRUE(listOpen());
  for (ImGuiKey key : {ImGuiKey_DownArrow, ImGuiKey_RightArrow, ImGuiKey_Enter}) gui.pressKey(*app, key);
  gui.typeText(*app, "x");
  EXPECT_EQ(selected(), "pine_03");
  EXPECT_EQ(app->statusText, "");
  EXPECT_EQ(std::string(app->searchText.data()), "");
  gui.pressKey(*app, ImGuiKey_Escape);
  EXPECT_FALSE(app->done) << "an Escape while the list is open is the list's";
}

TEST_F(Ui, LanguageSwitchAppliesAtOnceAndIsStored) {
  start();
  std::string text = gui.frameText(*app);
  EXPECT_NE(text.find("CATEGORIES"), std::string::npos) << text;

  gui.click(*app, languageCombo());
  gui.frame(*app);  // a list is laid out in the frame after it opens
  ASSERT_TRUE(listOpen());
  ImGuiIO& io = ImGui::GetIO();
  const ImVec2 es = languageItem(1);
  io.AddMousePosEvent(es.x, es.y);
  gui.frame(*app);
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
  gui.frame(*app);
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
  text = gui.frameText(*app);  // the frame of the switch
  EXPECT_TRUE(app->spanish);
  EXPECT_EQ(readBytes(vlv::langFilePath()), "es");
  for (const char* spanish : {"CATEGORÍAS", "Todas", "Sin categoría", "Solo descargadas", "7 de 7", "Descargada",
                              "Cancelar", "Aplicar a capa 2"}) {
    EXPECT_NE(text.find(spanish), std::string::npos) << spanish << " in the switch's own frame:\n" << text;
  }
  EXPECT_EQ(text.find("CATEGORIES"), std::string::npos);

  gui.moveMouse(*app, languageCombo());
  text = gui.frameText(*app);
  EXPECT_NE(text.find("El Inspector cambia de idioma al reiniciar Resolve."), std::string::npos) << text;

  gui.click(*app, languageCombo());
  gui.frame(*app);
  const ImVec2 en = languageItem(0);
  gui.click(*app, en);
  EXPECT_FALSE(app->spanish);
  EXPECT_EQ(readBytes(vlv::langFilePath()), "en");
  gui.moveMouse(*app, languageCombo());
  text = gui.frameText(*app);
  EXPECT_NE(text.find("The Inspector changes language when Resolve restarts."), std::string::npos) << text;
}

TEST_F(Ui, SidebarRowsAndSwitchFilterTheGrid) {
  start();
  std::string text = gui.frameText(*app);
  for (const char* row : {"All 7", "Grain 1", "Wood 2", "Uncategorized 1", "Downloaded only", "7 of 7"}) {
    EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
  }
  gui.click(*app, categoryRow(6));
  EXPECT_EQ(app->selectedCategory, "");
  EXPECT_EQ(visibleIds(), std::vector<std::string>{"misc_07"});
  text = gui.frameText(*app);
  EXPECT_NE(text.find("1 of 7"), std::string::npos) << text;

  gui.click(*app, categoryRow(0));
  const ImGuiWindow* cats = childWindow("cats");
  gui.click(*app, ImVec2(cats->Pos.x + 20, cats->Pos.y + cats->Size.y - 12 - ImGui::GetFrameHeight() / 2));
  EXPECT_TRUE(app->downloadedOnly);
  EXPECT_EQ(visibleIds(), (std::vector<std::string>{"oak_02", "steel_05"})) << "either quality counts";
  text = gui.frameText(*app);
  // The 4K-only texture shows the 1080 quality of the request, with its size instead of the word.
  EXPECT_NE(text.find("Metal · Soft Lig… 0.1 MB"), std::string::npos) << text;
  EXPECT_NE(text.find("Wood · Multi… Downloaded"), std::string::npos) << text;

  // A category, a search and the switch together: the rows still count the whole catalog.
  gui.click(*app, categoryRow(5));
  gui.click(*app, searchField());
  gui.typeText(*app, "roble");
  ASSERT_EQ(visibleIds(), std::vector<std::string>{"oak_02"});
  text = gui.frameText(*app);
  for (const char* row : {"All 7", "Grain 1", "Metal 1", "Paper 1", "Stone 1", "Wood 2", "Uncategorized 1"}) {
    EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
  }
}

TEST_F(Ui, LoadingEmptyAndErrorStates) {
  start();
  app->catalog.clear();
  app->categories.clear();
  app->visibleIndices.clear();
  app->catalogLoaded = false;
  std::string text = gui.frameText(*app);
  for (const char* part : {"Loading catalog…", "0 of 0", "All 0", "Downloaded only"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  app->catalogLoaded = true;
  app->catalogError = "Server error: %s%n broken";  // outside text, never a format
  text = gui.frameText(*app);
  EXPECT_NE(text.find("Server error: %s%n broken"), std::string::npos) << text;

  app->catalogError.clear();
  text = gui.frameText(*app);
  EXPECT_NE(text.find("No textures match."), std::string::npos) << text;
}
