// The interface driven through the GUI library's own input, as a user drives it: clicks on cards,
// rows and buttons, the keyboard, the language list. Positions come from the windows the frame
// laid out, so the tests follow the layout instead of restating it.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "explorer/ui/footer.h"
#include "explorer/ui/grid.h"
#include "plugin/data_folder.h"
#include "tests/support/catalog_app.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/headless_gui.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui_places.h"

using testing_support::cardCentre;
using testing_support::cardCorner;
using testing_support::childWindow;
using testing_support::filledRects;
using testing_support::readBytes;
using testing_support::searchField;
using testing_support::sidebarRow;
using testing_support::textureEntry;

namespace {

// Shared by the tests here. The list member is the catalog to be; a test may edit or replace it,
// but only before it calls start(), which builds the app from it. Members are destroyed in reverse
// order, so the app goes first while the GUI, the renderer and both folders still exist.
struct Ui : ::testing::Test {
  testing_support::DataFolderSandbox sandbox;
  testing_support::TempFolder session;
  std::shared_ptr<testing_support::NullRenderer> renderer = std::make_shared<testing_support::NullRenderer>();
  testing_support::HeadlessGui gui;
  // Null until start() has run; a second start() in the same test replaces it while the folders
  // keep what was written to them.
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

  // Stays void because the ASSERT macros return without a value from the function they stand in.
  void start(std::string current = "", bool offline = false) {
    // Stored by position, not by id: a test that changes the list stores whatever then stands at 1
    // and 4. With one texture put in front, that is dust_01 at 1080 and slate_04 at 4K. The list
    // needs at least five entries.
    ASSERT_TRUE(testing_support::storeTexture(list[1], 0));
    ASSERT_TRUE(testing_support::storeTexture(list[4], 1));
    SessionRequest request;
    request.sessionFolder = session.path();
    request.layer = 2;
    request.currentId = std::move(current);
    // The blend and fit differ from what the tests' textures recommend, so an expected value shows
    // which of the two was taken: oak_02 is written with blend 1, while slate_04, with no fit of
    // its own, shows this fit of 2.
    request.params.blend = 4;
    request.params.fit = 2;
    app = testing_support::appWithCatalog(std::move(request), list, renderer);
    app->catalogOffline = offline;
    // The helpers below read window positions from the GUI library, so the windows must have been
    // laid out before a test asks for one.
    gui.frames(*app, 2);
  }

  std::string selected() const { return app->selectedId; }
  // visibleIndices holds positions in the catalog, not ids. The order is kept, so a comparison
  // checks the order of the cards as well as which are shown.
  std::vector<std::string> visibleIds() const {
    std::vector<std::string> ids;
    for (std::int32_t i : app->visibleIndices) ids.push_back(app->catalog[static_cast<std::size_t>(i)].id);
    return ids;
  }
  // Applying leaves this file in the session folder, so its absence proves that a click or a key
  // applied nothing.
  bool resultWritten() const { return std::filesystem::exists(session / "result.json"); }

  // The centre of one of card i's quality segments.
  ImVec2 segmentCentre(int i, int quality) const {
    // Computed with the grid's own layout function from its present content width, so the place
    // moves with the card size.
    const GridLayout layout = gridLayout(childWindow("grid")->ContentRegionRect.GetWidth(), 1.0f);
    const ImVec2 corner = cardCorner(i);
    // Segments are 42 wide and 21 is half of one. Quality 0 is therefore aimed at 69 left of the
    // card's right edge, quality 1 at 27 left of it, and both at 41 above its bottom.
    return ImVec2(corner.x + layout.cardWidth - 90 + 42.0f * static_cast<float>(quality) + 21,
                  corner.y + (layout.cardHeight - 62) + 11 + 10);
  }
  // The row of All (k = 0) or of the k-th category; the rows of the user's two lists sit between.
  ImVec2 categoryRow(int k) const { return sidebarRow(k == 0 ? 0 : k + 2); }
  // Favourites (0) or Recent (1).
  ImVec2 userListRow(int k) const { return sidebarRow(1 + k); }
  // The point lies 53 left of the header's right edge, so it holds whatever the window's width.
  ImVec2 languageCombo() const {
    const ImGuiWindow* header = childWindow("header");
    return ImVec2(header->Pos.x + header->Size.x - 82 + 29, header->Pos.y + 20);
  }
  // Item i of the open language list.
  ImVec2 languageItem(int i) const {
    // A popup must be open and already laid out: the stack is empty otherwise, and the content
    // size read below is known only after the list's first frame.
    const ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
    const float font = ImGui::GetFontSize();
    // What two lines of text leave of the content height is the one gap between them, so this
    // holds for a list of exactly two items. With a font of 16 and a content height of 36 the gap
    // is 4, and item 1 is centred 16 + 4 + 8 = 28 below the start.
    const float spacing = popup->ContentSize.y - 2 * font;
    return ImVec2(popup->DC.CursorStartPos.x + 10,
                  popup->DC.CursorStartPos.y + static_cast<float>(i) * (font + spacing) + font / 2);
  }
  // True for any popup at any level, not just the language list. With these flags the name is
  // ignored and no current window is needed, so it can be asked between frames.
  bool listOpen() const {
    return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  }
};

}  // namespace

TEST_F(Ui, ClickSelectsDoubleClickApplies) {
  start();
  ASSERT_EQ(app->gridColumns, 3);

  // Card numbers follow the display order from 0, so in three columns card 3 begins the second
  // row.
  gui.click(*app, cardCentre(3));
  EXPECT_EQ(selected(), "slate_04");
  EXPECT_EQ(app->previewMode, 3) << "Overlay, its recommendation";
  EXPECT_EQ(app->previewFit, 2) << "no recommended fit: the effect's";
  gui.click(*app, cardCentre(0));
  EXPECT_EQ(selected(), "dust_01");
  EXPECT_EQ(app->previewMode, 2);
  EXPECT_EQ(app->previewFit, 1);
  // A mode that selecting dust_01 would not set: if the next click ran the selection again, it
  // would return to the recommended 2.
  app->previewMode = 7;
  gui.click(*app, cardCentre(0));
  EXPECT_EQ(app->previewMode, 7) << "selecting the selected texture again keeps the user's mode";
  gui.moveMouse(*app, cardCentre(2));
  EXPECT_EQ(app->hoveredId, "pine_03");
  // A point near the window's corner, off every card, so the hover has to be cleared and not just
  // moved.
  gui.moveMouse(*app, ImVec2(2, 2));
  EXPECT_EQ(app->hoveredId, "");
  EXPECT_FALSE(resultWritten());

  // oak_02 is stored at 1080, so applying needs no download and the session is done at once. The
  // file carries the texture's recommended blend 1 and fit 0, not the request's 4 and 2.
  gui.doubleClick(*app, cardCentre(1));
  EXPECT_TRUE(app->done);
  EXPECT_EQ(readBytes(session / "result.json"), R"({"blend":1,"fit":0,"id":"oak_02","quality":0})");
}

// Pens, touch screens, remote desktops and scripts send the move onto a place and its press
// together: each press acts on what is under the pointer, as one sent after a pause does.
TEST_F(Ui, AMoveAndItsPressInOneBatchActOnWhatIsUnderThePointer) {
  start();
  // Back and forth over cards, each click straight from the one before, twenty times.
  const int cards[] = {3, 0, 5, 1, 4, 2};
  // No card follows itself in the cycle, not even where it wraps from 2 to 3, so a press that
  // acted on the card before would leave the wrong id selected. The last click, i = 19, lands on
  // card 0.
  for (int i = 0; i < 20; ++i) {
    const int card = cards[i % 6];
    gui.clickInOneBatch(*app, cardCentre(card));
    ASSERT_EQ(selected(), list[static_cast<std::size_t>(card)].id) << "click " << i;
  }

  // Card 2 is not the selected one here, so the same click has to set the quality and also move
  // the selection.
  gui.clickInOneBatch(*app, segmentCentre(2, 1));
  EXPECT_EQ(app->qualityChoice.at("pine_03"), 1) << "a quality segment";
  EXPECT_EQ(selected(), "pine_03");
  gui.clickInOneBatch(*app, testing_support::cardStar(5));
  EXPECT_TRUE(app->isFavourite("kraft_06")) << "the star";
  EXPECT_EQ(selected(), "pine_03") << "the star is not the card";
  gui.clickInOneBatch(*app, categoryRow(4));
  EXPECT_EQ(app->selectedCategory, "Stone") << "a sidebar row";
  // Back to All: with Stone still chosen, pine_03 would be hidden, and the Ctrl+D and Right below
  // need it on screen with slate_04 after it.
  gui.clickInOneBatch(*app, categoryRow(0));

  // A key right after the window has the focus back.
  gui.focusAndPressKeyInOneBatch(*app, ImGuiKey_D, ImGuiMod_Ctrl);
  EXPECT_TRUE(app->isFavourite("pine_03"));
  gui.focusAndPressKeyInOneBatch(*app, ImGuiKey_RightArrow);
  EXPECT_EQ(selected(), "slate_04");
  // Ctrl held down, then D pressed with Ctrl let go before D, all at once (as a script types it).
  gui.inOneBatch(*app, [](ImGuiIO& io) { io.AddKeyEvent(ImGuiMod_Ctrl, true); });
  // By the end of this batch Ctrl is up, so code that looked at the final state of the keys would
  // see a plain D. The D must count as pressed with Ctrl, and must not start a search either,
  // which the empty search text below checks.
  gui.inOneBatch(*app, [](ImGuiIO& io) {
    io.AddKeyEvent(ImGuiKey_D, true);
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    io.AddKeyEvent(ImGuiKey_D, false);
  });
  EXPECT_TRUE(app->isFavourite("slate_04")) << "Ctrl let go in the batch that presses D";
  EXPECT_EQ(std::string(app->searchText.data()), "");

  gui.clickInOneBatch(*app, cardCentre(1), 2);
  EXPECT_TRUE(app->done) << "a double-click applies";
  EXPECT_EQ(readBytes(session / "result.json"), R"({"blend":1,"fit":0,"id":"oak_02","quality":0})");
}

TEST_F(Ui, TheQualitySelectorSwitchesAndNeverApplies) {
  start();
  // The 4K quality of oak_02 is not stored, so an apply would have queued a download instead of
  // finishing. That is why the queue is checked as well as the result file.
  gui.doubleClick(*app, segmentCentre(1, 1));
  EXPECT_EQ(app->qualityChoice.at("oak_02"), 1);
  EXPECT_EQ(selected(), "oak_02") << "the release over the card selects it";
  EXPECT_FALSE(app->done);
  EXPECT_TRUE(app->downloadQueue.empty()) << "a double-click on the selector applies nothing";
  EXPECT_FALSE(resultWritten());

  // Back to the stored quality, so that the Apply below can finish without a download.
  gui.click(*app, segmentCentre(1, 0));
  EXPECT_EQ(app->qualityChoice.at("oak_02"), 0);
  gui.frame(*app);
  // The Apply button, at the footer's right edge, for the texture stored at 1080.
  const ImGuiWindow* footer = childWindow("footer");
  // Apply is 170 wide and ends 12 short of the footer's edge, which puts its centre 12 + 85 = 97
  // in from the right.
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
  // One row is three cards: from index 2, Up leads to -1, which becomes 0.
  gui.pressKey(*app, ImGuiKey_UpArrow);
  EXPECT_EQ(selected(), "dust_01") << "clamped to the first card, not kept in its column";
  // From 0 to 3 and then to 6, the last of the seven cards. The next Down would lead to 9 and
  // Right to 7, and both stay at 6.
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
  // From kraft_06 at index 5, Up alone would give 2, both moves in turn would give 1, and Left
  // alone gives 4. Ending at steel_05 therefore shows that one move was made, and that it was
  // Left.
  io.AddKeyEvent(ImGuiKey_UpArrow, true);
  io.AddKeyEvent(ImGuiKey_LeftArrow, true);
  gui.frame(*app);
  io.AddKeyEvent(ImGuiKey_UpArrow, false);
  io.AddKeyEvent(ImGuiKey_LeftArrow, false);
  gui.frame(*app);
  EXPECT_EQ(selected(), "steel_05");

  // A held arrow repeats.
  io.AddKeyEvent(ImGuiKey_LeftArrow, true);
  // Getting from index 4 to 0 takes the first press and at least three repeats. Further repeats do
  // no harm because the move is clamped at the first card.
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
    // The field uses these keys for its caret, so neither the selection nor the text may change.
    gui.pressKey(*app, key);
    EXPECT_EQ(selected(), "dust_01") << ImGui::GetKeyName(key);
  }
  EXPECT_EQ(std::string(app->searchText.data()), "i");
  // Down moves by a whole row, from the first visible card to the fourth. It is looked up through
  // visibleIndices because the query decides which cards are shown.
  gui.pressKey(*app, ImGuiKey_DownArrow);
  EXPECT_EQ(selected(), app->catalog[static_cast<std::size_t>(app->visibleIndices[3])].id)
      << "Up and Down still move through the grid";
}

TEST_F(Ui, TypingStartsTheSearchAndEscapeClearsThenEnds) {
  start();
  // No field has the focus yet, so the app itself puts this letter into the search text and then
  // hands the keyboard to the field.
  gui.typeText(*app, "d");
  EXPECT_EQ(std::string(app->searchText.data()), "d");
  gui.frames(*app, 3);
  EXPECT_TRUE(ImGui::GetIO().WantTextInput) << "the search field has the keyboard";
  // These go to the field itself. Had taking the focus selected its text, the "u" would have
  // replaced the "d".
  for (const char* letter : {"u", "s", "t"}) gui.typeText(*app, letter);
  EXPECT_EQ(std::string(app->searchText.data()), "dust") << "the letters after the first go after it";
  EXPECT_EQ(visibleIds(), std::vector<std::string>{"dust_01"});

  gui.pressKey(*app, ImGuiKey_Escape);
  EXPECT_EQ(std::string(app->searchText.data()), "");
  EXPECT_EQ(visibleIds().size(), 7u);
  // The GUI library's text field puts back the text it started with on Escape, so a further frame
  // is drawn to see that the cleared search stays cleared.
  gui.frame(*app);
  EXPECT_FALSE(ImGui::GetIO().WantTextInput) << "the field's edit ended with the Escape";
  EXPECT_EQ(std::string(app->searchText.data()), "") << "and did not bring its text back";
  EXPECT_FALSE(app->done);
  // With the search empty and the field no longer edited, the same key ends the session, without
  // writing a result.
  gui.pressKey(*app, ImGuiKey_Escape);
  EXPECT_TRUE(app->done);
  EXPECT_FALSE(resultWritten());
}

TEST_F(Ui, TypeAheadTakesPrintableCharactersOnly) {
  start();
  ImGuiIO& io = ImGui::GetIO();
  // Each modifier is held while a character arrives, then let go in a frame of its own so that it
  // cannot affect the next round.
  for (ImGuiKey modifier : {ImGuiMod_Ctrl, ImGuiMod_Alt}) {
    io.AddKeyEvent(modifier, true);
    gui.typeText(*app, "x");
    io.AddKeyEvent(modifier, false);
    gui.frame(*app);
  }
  gui.typeText(*app, " ");
  EXPECT_EQ(std::string(app->searchText.data()), "") << "Ctrl, Alt (and AltGr) and the blank start nothing";
  EXPECT_FALSE(app->focusSearch);

  // The first character takes two bytes in UTF-8, and both must reach the buffer. The "a" sent
  // with it is not taken.
  gui.typeText(*app, "éa");
  EXPECT_EQ(std::string(app->searchText.data()), "é") << "one character a frame, encoded whole";
  // The field needs a few frames to take the keyboard; the Escape then clears the text and ends
  // the edit, so the next part begins unfocused.
  gui.frames(*app, 3);
  gui.pressKey(*app, ImGuiKey_Escape);
  ASSERT_FALSE(io.WantTextInput);

  std::fill_n(app->searchText.data(), 127, 'a');
  // The text was written straight into the buffer, past the field, so the visible cards have to be
  // brought up to date by hand.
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
  EXPECT_EQ(app->statusText(), offline);
  // Each refused apply sets the status again, so clearing it while Enter is still down makes any
  // repeat visible. Sixty frames is as long as the arrow test holds its key, and there the key
  // does repeat.
  app->status = {};
  gui.frames(*app, 60);
  io.AddKeyEvent(ImGuiKey_Enter, false);
  gui.frame(*app);
  EXPECT_EQ(app->statusText(), "") << "no repeat";
  // The other Enter key, newly pressed, must apply again: it is holding the key that is ignored,
  // not a second press.
  gui.pressKey(*app, ImGuiKey_KeypadEnter);
  EXPECT_EQ(app->statusText(), offline);
}

TEST_F(Ui, AnOpenLanguageListKeepsTheKeys) {
  start("pine_03", true);
  gui.click(*app, languageCombo());
  ASSERT_TRUE(listOpen());
  // Each input would leave its own trace if it got past the list: an arrow moves the selection,
  // Enter sets the offline status, and the "x" below starts a search.
  for (ImGuiKey key : {ImGuiKey_DownArrow, ImGuiKey_RightArrow, ImGuiKey_Enter}) gui.pressKey(*app, key);
  gui.typeText(*app, "x");
  EXPECT_EQ(selected(), "pine_03");
  EXPECT_EQ(app->statusText(), "");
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
  // The click is taken apart so that the release falls in the frame whose text is captured. The
  // gui.click used elsewhere would draw that frame without keeping its text.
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
  // Together with the Spanish texts above this rules out a frame that mixes the languages.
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

TEST_F(Ui, StatusMessagesFollowTheLanguageAndGoodNewsGivesWayToTheNextSelection) {
  start("oak_02");
  const auto pickLanguage = [&](int item) {
    gui.click(*app, languageCombo());
    gui.frame(*app);  // a list is laid out in the frame after it opens
    gui.click(*app, languageItem(item));
  };
  // The end of a download is reported by hand, with no transfer behind it. pine_03 is not the
  // selected texture, so the message has to name it.
  app->completeDownload(*app->findTexture("pine_03"), 0, {true, {}});
  EXPECT_NE(gui.frameText(*app).find("Pino downloaded."), std::string::npos);
  // The message is already on screen when the language changes, so it has to be worded anew from
  // what happened rather than kept as finished text.
  pickLanguage(1);
  std::string text = gui.frameText(*app);
  EXPECT_NE(text.find("Pino descargada."), std::string::npos) << text;
  gui.click(*app, cardCentre(3));
  text = gui.frameText(*app);
  EXPECT_EQ(text.find("Pino descargada."), std::string::npos) << "a new selection: its summary\n" << text;
  EXPECT_NE(text.find("Pizarra · 1080p · Overlay 80%"), std::string::npos) << text;

  // The failure arrives as the short code "disk", and the sentence is chosen for the language
  // shown. Unlike the success above it must outlast both a language switch and a new selection.
  app->completeDownload(*app->findTexture("kraft_06"), 0, {false, "disk"});
  EXPECT_NE(gui.frameText(*app).find("Papel kraft: No se puede escribir en el disco."), std::string::npos);
  pickLanguage(0);
  gui.click(*app, cardCentre(0));
  text = gui.frameText(*app);
  EXPECT_NE(text.find("Papel kraft: Can't write to disk. Is it full?"), std::string::npos)
      << "a failure stays, in the new language\n" << text;
}

TEST_F(Ui, SidebarRowsAndSwitchFilterTheGrid) {
  start();
  std::string text = gui.frameText(*app);
  for (const char* row : {"All 7", "Grain 1", "Wood 2", "Uncategorized 1", "Downloaded only", "7 of 7"}) {
    EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
  }
  // Five named categories come before it, so row 6 is the uncategorised one, which holds misc_07
  // alone.
  gui.click(*app, categoryRow(6));
  EXPECT_EQ(app->selectedCategory, "");
  EXPECT_EQ(visibleIds(), std::vector<std::string>{"misc_07"});
  text = gui.frameText(*app);
  EXPECT_NE(text.find("1 of 7"), std::string::npos) << text;

  gui.click(*app, categoryRow(0));
  const ImGuiWindow* cats = childWindow("cats");
  // The switch is placed from the sidebar's bottom edge, so the number of category rows above does
  // not matter.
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
  // The click before it gives the field the keyboard, so the whole word can be sent at once. Typed
  // without focus, the first character would have to start the search by itself.
  gui.typeText(*app, "roble");
  ASSERT_EQ(visibleIds(), std::vector<std::string>{"oak_02"});
  text = gui.frameText(*app);
  for (const char* row : {"All 7", "Grain 1", "Metal 1", "Paper 1", "Stone 1", "Wood 2", "Uncategorized 1"}) {
    EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
  }
}

// A selection the filters hide is kept for when they are cleared, and until then nothing acts on
// it: the preview, Apply, Enter and Ctrl+D see only the cards on screen.
TEST_F(Ui, NothingActsOnASelectionTheFiltersHide) {
  const auto downloadedSwitch = [] {
    const ImGuiWindow* cats = childWindow("cats");
    return ImVec2(cats->Pos.x + 20, cats->Pos.y + cats->Size.y - 12 - ImGui::GetFrameHeight() / 2);
  };
  // Each case hides slate_04 in its own way: its name is Pizarra, its category is Stone, it is no
  // favourite and it is not stored. firstShown is the first card in display order that passes the
  // filter.
  const struct {
    const char* hider;
    std::function<void()> hide, show;
    const char* firstShown;
  } cases[] = {
      {"search",
       [&] {
         // One letter to a call, because the first one has to start the search before the field
         // can take the rest.
         for (const char* letter : {"p", "i", "n", "o"}) gui.typeText(*app, letter);
       }, [&] { gui.pressKey(*app, ImGuiKey_Escape); }, "pine_03"},
      {"category", [&] { gui.click(*app, categoryRow(5)); }, [&] { gui.click(*app, categoryRow(0)); }, "oak_02"},
      {"favourites row", [&] { gui.click(*app, userListRow(0)); }, [&] { gui.click(*app, categoryRow(0)); },
       "kraft_06"},
      {"downloaded only", [&] { gui.click(*app, downloadedSwitch()); }, [&] { gui.click(*app, downloadedSwitch()); },
       "oak_02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hider);
    // Every case gets a new app, but the session and data folders last for the whole test.
    start("slate_04");
    app->ensureUserLists();
    // The toggle works both ways, so without the check it would unmark kraft_06 if an earlier case
    // had left it marked.
    if (!app->isFavourite("kraft_06")) app->toggleFavourite("kraft_06");
    c.hide();
    // The two halves of the rule: the id is remembered, yet the app reports no selection to act
    // on.
    ASSERT_EQ(selected(), "slate_04");
    EXPECT_EQ(app->shownSelection(), nullptr);
    const std::string text = gui.frameText(*app);
    EXPECT_NE(text.find("Pick a texture to see it on your frame."), std::string::npos) << text;
    EXPECT_EQ(text.find("Pizarra"), std::string::npos) << "neither the preview nor the status line names it\n" << text;
    EXPECT_FALSE(footerButtons(*app).applyEnabled);
    gui.pressKey(*app, ImGuiKey_D, ImGuiMod_Ctrl);
    EXPECT_FALSE(app->isFavourite("slate_04")) << "Ctrl+D";

    c.show();
    EXPECT_EQ(selected(), "slate_04") << "back with the filter cleared";
    EXPECT_TRUE(footerButtons(*app).applyEnabled);
    c.hide();
    // The first Enter may only select. Two of the cases end on oak_02, which is stored, so an
    // apply there would have written the result at once.
    gui.pressKey(*app, ImGuiKey_Enter);
    EXPECT_FALSE(resultWritten());
    EXPECT_TRUE(app->downloadQueue.empty());
    EXPECT_EQ(selected(), c.firstShown) << "Enter picks the first card shown";
    EXPECT_TRUE(footerButtons(*app).applyEnabled);
  }

  // The second Enter applies what the first one picked.
  gui.pressKey(*app, ImGuiKey_Enter);
  // The last case left oak_02 selected under the downloaded filter, so this Enter applies it
  // without a download.
  EXPECT_EQ(readBytes(session / "result.json"), R"({"blend":1,"fit":0,"id":"oak_02","quality":0})");
  gui.pressKey(*app, ImGuiKey_Escape);

  // With nothing shown at all, Enter does nothing.
  start("slate_04");
  gui.typeText(*app, "zzz");
  gui.pressKey(*app, ImGuiKey_Enter);
  EXPECT_EQ(selected(), "slate_04");
  EXPECT_FALSE(app->done);
}

TEST_F(Ui, LoadingEmptyAndErrorStates) {
  start();
  // The lists made from the catalog are emptied with it; visibleIndices would otherwise point past
  // its end in the next frame.
  app->catalog.clear();
  app->categories.clear();
  app->visibleIndices.clear();
  app->catalogLoaded = false;
  std::string text = gui.frameText(*app);
  for (const char* part : {"Loading catalog…", "0 of 0", "All 0", "Downloaded only"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  // Loading has to be over before the error can show, and the error gone before the empty message
  // can, so the states are walked through in that order.
  app->catalogLoaded = true;
  app->catalogError = "Server error: %s%n broken";  // outside text, never a format
  text = gui.frameText(*app);
  EXPECT_NE(text.find("Server error: %s%n broken"), std::string::npos) << text;

  app->catalogError.clear();
  text = gui.frameText(*app);
  EXPECT_NE(text.find("No textures match."), std::string::npos) << text;
}

namespace {

// Counts matches that do not overlap: "aa" is found twice in "aaaa". part must not be empty, since
// the search would then stay at the same place for ever.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Thirty textures of one category, Card 00 to Card 29, so the grid has rows beyond its view.
std::vector<TextureInfo> thirtyTextures() {
  std::vector<TextureInfo> many;
  for (int i = 0; i < 30; ++i) {
    // Two digits each, so "Card 0" matches exactly the ten names from Card 00 to Card 09, which
    // the Escape test relies on.
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    many.push_back(textureEntry("t_" + number, "Card " + number, "Grain"));
  }
  return many;
}

// The GUI library keeps windows in its list after they stop being shown, so finding one by name is
// not enough; it must be active in the latest frame too. Null when no tooltip is drawn.
const ImGuiWindow* tooltipWindow() {
  for (const ImGuiWindow* window : GImGui->Windows) {
    // A window that has just appeared is laid out hidden, and drawn from its next frame.
    if (window->Active && !window->Hidden && std::strncmp(window->Name, "##Tooltip_", 10) == 0) return window;
  }
  return nullptr;
}

}  // namespace

struct UiTooltips : Ui {
  // Rests the pointer there, frame after frame as long as the frame loop asks for them; the text
  // of the last frame drawn, when the loop would sleep. drawn: how many frames that took.
  std::string restPointer(ImVec2 at, int* drawn = nullptr) {
    gui.moveMouse(*app, at);
    std::string text;
    int frames = 0;
    for (; frames < 120; ++frames) {
      text = gui.frameText(*app);
      // A wait above zero means that the frame loop would sleep now, so the text just drawn is
      // what the user goes on seeing.
      if (app->secondsUntilNextFrame(false) > 0) break;
    }
    // The break comes before the count goes up, so the frame it happened in is added: stopping at
    // once gives 1.
    if (drawn) *drawn = frames + 1;
    // EXPECT and not ASSERT, since this function returns a value.
    EXPECT_LT(frames, 120) << "the frames never stopped";
    return text;
  }
};

TEST_F(UiTooltips, ShortenedNamesAndQualitySegmentsShowTheirTooltipAfterTheDelayThenTheLoopSleeps) {
  const std::string name = "Terciopelo granate gastado";
  const std::string category = "Fabric and upholstery samples";
  // Everything moves up by one: dust_01 is card 1, oak_02 card 2 and pine_03 card 3. The new
  // category sorts first, which makes it row 1 below the user's lists.
  list.insert(list.begin(), textureEntry("velvet_08", name, category));
  start();
  app->toggleFavourite("pine_03");
  for (const bool spanish : {false, true}) {
    SCOPED_TRACE(spanish ? "Spanish" : "English");
    app->spanish = spanish;
    const struct {
      const char* what;
      ImVec2 at;
      std::string tooltip;
    } cases[] = {
        {"a card whose name is shortened", cardCentre(0), name},
        {"a sidebar row that shortens its name", categoryRow(1), category},
        {"the 1080p segment", segmentCentre(1, 0), "1920 × 1080 · 0.1 MB"},
        {"the 4K segment", segmentCentre(1, 1), "3840 × 2160 · 0.3 MB"},
        {"the star of a texture not marked", testing_support::cardStar(2),
         spanish ? "Añadir a favoritas" : "Add to favourites"},
        {"the star of a favourite", testing_support::cardStar(3),
         spanish ? "Quitar de favoritas" : "Remove from favourites"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // The pointer leaves first, so that every case starts from no hover and has to wait out the
      // whole delay.
      gui.moveMouse(*app, ImVec2(2, 2));
      gui.moveMouse(*app, c.at);
      gui.frame(*app);
      EXPECT_EQ(tooltipWindow(), nullptr) << "the hover delay comes first";
      int drawn = 0;
      const std::string text = restPointer(c.at, &drawn);
      EXPECT_NE(tooltipWindow(), nullptr) << "drawn in the last frame before the loop sleeps";
      ASSERT_NE(text.rfind(c.tooltip), std::string::npos) << text;
      // A pointer at rest with no tooltip to come lets the loop sleep within settleFrames + 2
      // frames, as the last part of this test checks. Needing more shows that the pending tooltip
      // kept the frames coming; otherwise it would appear only at the next event.
      EXPECT_GT(drawn, FrameSchedule::settleFrames + 2) << "the delay needed frames of its own";
      EXPECT_EQ(app->secondsUntilNextFrame(false), untilEvent) << "shown, the tooltip asks for nothing more";
    }
  }
  // A name the card shows whole has no tooltip, and keeps nothing drawing: the name is drawn as
  // often as right after the pointer came (on the card and in the preview's title).
  gui.moveMouse(*app, cardCentre(1));
  const std::size_t before = occurrences(gui.frameText(*app), "Dust Film");
  int drawn = 0;
  const std::string text = restPointer(cardCentre(1), &drawn);
  EXPECT_EQ(occurrences(text, "Dust Film"), before) << text;
  EXPECT_EQ(tooltipWindow(), nullptr);
  EXPECT_LE(drawn, FrameSchedule::settleFrames + 2);
}

TEST_F(UiTooltips, PopupsHaveTheNormalWindowPadding) {
  start();
  const ImVec2 normal = ImGui::GetStyle().WindowPadding;
  // With a normal padding of zero the comparisons below could pass for a popup that had none.
  ASSERT_GT(normal.x, 0);
  restPointer(languageCombo());
  const ImGuiWindow* tooltip = tooltipWindow();
  ASSERT_NE(tooltip, nullptr);
  EXPECT_EQ(tooltip->WindowPadding.x, normal.x);
  EXPECT_EQ(tooltip->WindowPadding.y, normal.y);
  gui.click(*app, languageCombo());
  gui.frame(*app);
  ASSERT_TRUE(listOpen());
  const ImGuiWindow* languages = GImGui->OpenPopupStack.back().Window;
  // A combo list takes the frame's padding across and the window's at its top and bottom.
  EXPECT_EQ(languages->WindowPadding.x, ImGui::GetStyle().FramePadding.x);
  EXPECT_EQ(languages->WindowPadding.y, normal.y);
}

TEST_F(Ui, HomeEndAndPageKeysMoveThroughTheGridClamped) {
  // Replaced before start(), which builds the catalog from it.
  list = thirtyTextures();
  start();
  ASSERT_EQ(app->gridColumns, 3);
  // Whole rows the grid's view holds: a page is three rows of three.
  const ImGuiWindow* grid = childWindow("grid");
  const GridLayout layout = gridLayout(grid->ContentRegionRect.GetWidth(), 1.0f);
  // n rows have n - 1 gaps of 10 between them, so one gap is added to the view before dividing.
  // Cards 110 high in a view of 350 give 360 / 120 = 3 rows.
  ASSERT_EQ(app->gridPageRows, static_cast<int>((grid->Size.y + 10) / (layout.cardHeight + 10)));
  ASSERT_EQ(app->gridPageRows, 3);
  const struct {
    int from;  // -1: nothing selected
    ImGuiKey key;
    int to;
  } cases[] = {
      {-1, ImGuiKey_Home, 0},       {-1, ImGuiKey_End, 29},      {-1, ImGuiKey_PageDown, 0},
      {-1, ImGuiKey_PageUp, 0},     {13, ImGuiKey_Home, 0},      {13, ImGuiKey_End, 29},
      {4, ImGuiKey_PageDown, 13},   {13, ImGuiKey_PageUp, 4},    {4, ImGuiKey_PageUp, 0},
      {25, ImGuiKey_PageDown, 29},  {29, ImGuiKey_PageDown, 29}, {0, ImGuiKey_PageUp, 0},
      {0, ImGuiKey_End, 29},        {29, ImGuiKey_Home, 0},
  };
  // A page is nine cards: 4 goes to 13, 25 would go to 34 and stops at 29, and 4 upwards would go
  // to -5 and stops at 0. With nothing selected, End picks the last card and the other keys the
  // first.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ImGui::GetKeyName(c.key)) + " from " + std::to_string(c.from));
    app->selectedId = c.from < 0 ? "" : list[static_cast<std::size_t>(c.from)].id;
    gui.pressKey(*app, c.key);
    EXPECT_EQ(selected(), list[static_cast<std::size_t>(c.to)].id);
    // The scrolling is checked one frame later, and with a point of tolerance for rounding.
    gui.frame(*app);
    // The grid follows: the selected card's row is in view.
    const float top = static_cast<float>(c.to / 3) * (layout.cardHeight + 10);
    EXPECT_GE(top, grid->Scroll.y - 1);
    EXPECT_LE(top + layout.cardHeight, grid->Scroll.y + grid->Size.y + 1);
  }
}

TEST_F(Ui, WhileTheSearchIsEditedHomeAndEndMoveItsCaretAndPagesStillMoveTheGrid) {
  list = thirtyTextures();
  start("t_04");
  gui.click(*app, searchField());
  // All thirty names match whatever the case of the letters, so the grid keeps its cards and a
  // page still leads from 4 to 13.
  gui.typeText(*app, "card");
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  // A reference to the GUI library's live state, so each check below reads the caret as the last
  // key left it.
  const ImGuiInputTextState& field = GImGui->InputTextState;
  gui.pressKey(*app, ImGuiKey_Home);
  EXPECT_EQ(field.GetCursorPos(), 0);
  gui.pressKey(*app, ImGuiKey_End);
  EXPECT_EQ(field.GetCursorPos(), 4);
  EXPECT_EQ(selected(), "t_04") << "Home and End were the field's";
  gui.pressKey(*app, ImGuiKey_PageDown);
  EXPECT_EQ(selected(), "t_13");
  EXPECT_EQ(std::string(app->searchText.data()), "card");
}

TEST_F(Ui, EscapeThatClearsTheSearchScrollsBackToTheSelection) {
  list = thirtyTextures();
  start("t_25");
  gui.frames(*app, 2);
  const ImGuiWindow* grid = childWindow("grid");
  const float scrolledTo = grid->Scroll.y;
  ASSERT_GT(scrolledTo, 0) << "the start scrolls to the effect's texture";
  // One letter to a call, as the first has to start the search. The blank is accepted because the
  // field is being edited by then; alone it would start nothing.
  for (const char* letter : {"C", "a", "r", "d", " ", "0"}) gui.typeText(*app, letter);
  gui.frames(*app, 3);
  ASSERT_EQ(visibleIds().size(), 10u);
  // Ten cards fill four rows, too few to stay scrolled as far down as t_25, which this search also
  // hides. The Escape must therefore scroll again and not just leave the grid where it was.
  ASSERT_LT(grid->Scroll.y, scrolledTo / 2) << "ten cards: the grid has moved up";
  gui.pressKey(*app, ImGuiKey_Escape);
  gui.frames(*app, 2);
  EXPECT_EQ(visibleIds().size(), 30u);
  EXPECT_EQ(selected(), "t_25");
  EXPECT_NEAR(grid->Scroll.y, scrolledTo, 1.0f) << "back at the selected card";
}

TEST_F(Ui, TheFooterLeftButtonIsAsWideAsItsLabelNeedsAndAtLeast100Points) {
  start("pine_03");
  const struct {
    bool spanish;
    bool busy;  // a download started by Apply runs
    const char* label;
  } cases[] = {
      {false, true, "Cancel download"},
      {true, true, "Cancelar descarga"},
      {false, false, "Cancel"},
      {true, false, "Cancelar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    app->spanish = c.spanish;
    app->downloadQueue.clear();
    app->downloadRunning = c.busy;
    // The state of a running download is set by hand, with none behind it. The true marks it as
    // one that Apply started.
    if (c.busy) app->downloadQueue.push_back(DownloadRequest{"pine_03", 0, true});
    const std::string text = gui.frameText(*app);
    ASSERT_NE(text.find(c.label), std::string::npos) << text;
    const ImGuiWindow* footer = childWindow("footer");
    // Found by its fill colour. Exactly one match is required, so the measured face cannot be that
    // of another button.
    const std::vector<ImRect> faces = filledRects(footer, ImGui::GetColorU32(ImGuiCol_Button));
    ASSERT_EQ(faces.size(), 1u);
    // The face's inner edge is half a pixel in on each side.
    const float width = faces[0].GetWidth() + 1;
    const float needed = ImGui::CalcTextSize(c.label).x + 2 * ImGui::GetStyle().FramePadding.x;
    EXPECT_NEAR(width, std::max(100.0f, needed), 1.0f);
    if (c.busy) {
      // Makes sure that the long labels really exceed the minimum; if they fitted into 100, the
      // growth would go untested.
      EXPECT_GT(needed, 100.0f) << "the cases that must grow";
    }
    // From the right there is a margin of 12, Apply's 170 and a gap of 8, so the button ends 190
    // short of the footer's edge however wide it grows. The 0.5 puts back the half pixel the face
    // is drawn inside.
    EXPECT_NEAR(faces[0].Max.x + 0.5f, footer->Pos.x + footer->Size.x - 12 - 170 - 8, 1.0f)
        << "it ends where the Apply button's gap begins";
  }
  // Takes back the invented download before the fixture destroys the app.
  app->downloadQueue.clear();
  app->downloadRunning = false;
}

TEST_F(Ui, PickingTheShownLanguageStoresItOnlyWhenNoChoiceIsStored) {
  // Done before start(), so that the app finds no stored choice and takes the system's language.
  std::filesystem::remove(vlv::langFilePath());
  start();
  // It depends on the machine running the test, so every expectation below is worked out from it.
  const bool shown = app->spanish;
  const auto pickShown = [&] {
    gui.click(*app, languageCombo());
    gui.frame(*app);
    ASSERT_TRUE(listOpen());
    gui.click(*app, languageItem(shown ? 1 : 0));
    EXPECT_FALSE(listOpen());
    EXPECT_EQ(app->spanish, shown);
  };
  pickShown();
  EXPECT_EQ(readBytes(vlv::langFilePath()), shown ? "es" : "en") << "the system's language is now the user's";

  // The same choice with a blank and a line break around it: a needless write would replace it
  // with the bare code, which the exact comparison below would catch.
  ASSERT_TRUE(vlv::writeFileAtomic(vlv::langFilePath(), shown ? " es\n" : " en\n"));
  pickShown();
  EXPECT_EQ(readBytes(vlv::langFilePath()), shown ? " es\n" : " en\n") << "a stored choice is not written again";
}
