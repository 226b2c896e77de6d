// The interface against the real local texture service: Apply, the download it starts and the
// footer that follows it, cancelling from the footer, and the note about the effect's missing
// textures, all through real frames of the GUI library. Runs through
// tools/texture_service/with-service (one service per test process).
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "explorer/app/app.h"
#include "explorer/service/catalog_client.h"
#include "explorer/service/catalog_document.h"
#include "explorer/ui/footer.h"
#include "explorer/ui/grid.h"
#include "explorer/ui/panel.h"
#include "plugin/data_folder.h"
#include "plugin/file_services.h"
#include "plugin/texture_store.h"
#include "tests/support/app_frames.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/headless_gui.h"
#include "tests/support/null_renderer.h"
#include "tests/support/service_control.h"
#include "tests/support/temp_folder.h"

using testing_support::childWindow;
using testing_support::filledRects;
using testing_support::readBytes;

namespace {

using Clock = std::chrono::steady_clock;

// The footer's progress as the last frame drew it: the percent after lead ("Downloading " + name
// + "… "), and what follows the "%" on the same row. -1 when the frame shows no such progress.
int shownPercent(const std::string& text, const std::string& lead, std::string* rest = nullptr) {
  // With the lead "Downloading Oak… " and a row "Downloading Oak… 42% (note)", the digits are
  // "42", the result is 42 and rest becomes " (note)".
  const std::size_t at = text.find(lead);
  if (at == std::string::npos) return -1;
  std::size_t i = at + lead.size();
  const std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // Rejects a row with no digits, with more than three, or without the percent sign. The
  // three-digit bound also keeps stoi within range.
  if (i == digits || i - digits > 3 || i >= text.size() || text[i] != '%') return -1;
  // On the last row there is no newline, so find gives npos. The count is then still huge and
  // substr cuts it at the end of the text.
  if (rest) *rest = text.substr(i + 1, text.find('\n', i) - (i + 1));
  return std::stoi(text.substr(digits, i - digits));
}

class UiWithService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.available()) << "run through tools/texture_service/with-service";
    service.reset();
    // The test reads the catalog itself, so the expectations come from the service's document and
    // not from the App under test.
    const HttpResponse served = httpRequest("GET", service.base() + "/v1/catalog", {}, {}, catalogCap, {});
    ASSERT_EQ(served.status, 200);
    std::vector<TextureInfo> list;
    ASSERT_TRUE(parseCatalog(served.body, list));
    servedCatalog = served.body;
    // The grid lists categorised entries first, in the catalog's order: these fill its top rows.
    for (const TextureInfo& t : list) {
      if (!t.category.empty()) textures.push_back(t);
    }
    // The tests index this list directly, up to textures[5], so a shorter catalog has to stop them
    // here.
    ASSERT_GE(textures.size(), 8u);
    // A reset also restarts the request counts, so the catalog request made above does not appear
    // in what a test counts later.
    service.reset();
    // False selects the English labels that most tests look for. A test that needs Spanish writes
    // the file again before it starts its App.
    ASSERT_TRUE(vlv::writeLanguageFile(false));
  }
  // A process ending while a job or thumbnail worker is inside the transport can hang under Wine.
  void TearDown() override {
    for (const std::unique_ptr<App>& app : started) {
      EXPECT_TRUE(testing_support::waitForBackgroundWork(*app, 60)) << "background work still running";
    }
  }

  // A fresh App drawn frame by frame until its catalog is installed.
  App& start(SessionRequest request) {
    // The App lives on the heap and the vector owns only the pointer, so this reference stays
    // valid when a test starts another App.
    App& app = *started.emplace_back(
        std::make_unique<App>(std::move(request), testing_support::NullRenderer::services(renderer)));
    // A failure is recorded without leaving, since a fatal ASSERT cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(drawUntil(app, [](const std::string&) {}, [&] { return app.catalogLoaded; }, 30))
        << "no catalog install";
    return app;
  }

  // Draws frames until the condition holds after one; each frame's text goes to visit first.
  template <typename Visit, typename Until>
  bool drawUntil(App& app, Visit visit, Until until, double seconds) {
    // The condition is checked only after a frame was drawn and visited, so when this returns true
    // the last visited text belongs to the frame that met it. The deadline is looked at between
    // frames, so a slow frame can run past it.
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      visit(gui.frameText(app));
      if (until()) return true;
      // A short pause between frames leaves the worker threads time to move on.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // The body of the texture comes in about `chunks` pieces, one every `interval` seconds.
  void trickle(const TextureInfo& t, int quality, int chunks, double interval) const {
    // The added 1 keeps the piece above zero for tiny bodies and the number of pieces within the
    // request: 1000 bytes in 10 chunks gives pieces of 101 bytes, nine full ones and a last one of
    // 91.
    service.fault({{"path", texturePath(t, quality)},
                   {"mode", "trickle"},
                   {"chunk", t.qualities[static_cast<std::size_t>(quality)].size / chunks + 1},
                   {"interval", interval}});
  }
  static std::string texturePath(const TextureInfo& t, int quality) {
    // Quality 0 is the 1080 file and any other value the 4k one, the same numbering the session
    // request and the store use.
    return "/v1/textures/" + t.id + (quality ? "/4k" : "/1080");
  }
  static bool nothingStored(const TextureInfo& t) {
    for (const std::string& name : testing_support::entryNames(vlv::cacheFolder())) {
      // rfind from position 0 is a prefix test, so any entry starting with the id and an
      // underscore counts as stored, whatever its quality or ending.
      if (name.rfind(t.id + "_", 0) == 0) return false;
    }
    return true;
  }

  // The card of the texture as the last frame laid it out.
  static ImRect cardRect(const App& app, const std::string& id) {
    const ImGuiWindow* grid = childWindow("grid");
    const GridLayout layout = gridLayout(grid->ContentRegionRect.GetWidth(), 1.0f);
    // The place on screen follows visibleIndices, not the catalog order. The id must be among the
    // visible ones, or the rectangle is that of the slot after the last card.
    const auto at = std::find_if(app.visibleIndices.begin(), app.visibleIndices.end(),
                                 [&](std::int32_t i) { return app.catalog[static_cast<std::size_t>(i)].id == id; });
    const auto position = static_cast<int>(at - app.visibleIndices.begin());
    // Cards fill rows from the left with gaps of 10 pixels. With 3 columns, position 4 is column 1
    // of row 1, so the corner moves by one card and one gap both ways.
    const ImVec2 corner(grid->DC.CursorStartPos.x + static_cast<float>(position % layout.columns) * (layout.cardWidth + 10),
                        grid->DC.CursorStartPos.y + static_cast<float>(position / layout.columns) * (layout.cardHeight + 10));
    return ImRect(corner, ImVec2(corner.x + layout.cardWidth, corner.y + layout.cardHeight));
  }
  // The progress strips the last frame drew in the grid (a rectangle of the track colour each):
  // in the whole grid, and inside the given card.
  struct Strips {
    int total = 0;
    int onCard = 0;
  };
  // Reads the draw list instead of the App's state, so it sees what was really drawn. It relies on
  // nothing else in the grid using the track colour.
  static Strips progressStrips(const ImRect& card) {
    int vertices = 0;
    int inside = 0;
    for (const ImDrawVert& v : childWindow("grid")->DrawList->VtxBuffer) {
      if (v.col != palette::progressTrack) continue;
      ++vertices;
      inside += card.Contains(v.pos) ? 1 : 0;
    }
    // A plain filled rectangle has four vertices. One strip wholly on the card gives 4 and 4, so 1
    // and 1; a strip with only two corners inside gives 2 / 4, which is 0 on the card.
    return {vertices / 4, inside / 4};
  }

  // The footer's buttons as the last frame placed them: the left one, then Apply at its right.
  static ImVec2 leftButton() {
    const ImGuiWindow* footer = childWindow("footer");
    // Measured from the footer's right edge: the 12 margin, the 170 of Apply, a gap of 8 and 50
    // more to reach the middle of this button, 240 pixels in all. A change to the footer's layout
    // must be repeated here.
    return ImVec2(footer->Pos.x + footer->Size.x - 12 - 170 - 8 - 50, footer->Pos.y + 10 + ImGui::GetFrameHeight() / 2);
  }
  // The centre of the first plain button the child region drew ("Try again" there), while the
  // pointer is elsewhere.
  static ImVec2 firstButton(const char* child) {
    // Finds buttons by their idle colour. A button under the pointer is drawn in the hover colour
    // and would be missed.
    const std::vector<ImRect> faces = filledRects(childWindow(child), ImGui::GetColorU32(ImGuiCol_Button));
    EXPECT_FALSE(faces.empty()) << "no button in " << child;
    // Without a button the point lies off the window, so a click on it hits nothing and the test
    // goes on to its own checks.
    return faces.empty() ? ImVec2(-100, -100) : faces[0].GetCenter();
  }
  static ImVec2 applyButton() {
    const ImGuiWindow* footer = childWindow("footer");
    // The 12 margin plus 85, half of the button's width of 170, puts the point at the centre of
    // Apply.
    return ImVec2(footer->Pos.x + footer->Size.x - 12 - 85, footer->Pos.y + 10 + ImGui::GetFrameHeight() / 2);
  }

  // Declared first, so it is set up before the other members and outlives them all, the Apps
  // included.
  testing_support::DataFolderSandbox sandbox;
  testing_support::ServiceControl service;
  testing_support::TempFolder session;
  std::shared_ptr<testing_support::NullRenderer> renderer = std::make_shared<testing_support::NullRenderer>();
  testing_support::HeadlessGui gui;
  std::vector<TextureInfo> textures;  // the catalog's categorised entries, in its order
  std::string servedCatalog;          // the catalog document as the service sends it
  // Declared last, so it is destroyed first: the Apps go while the GUI, the renderer and the
  // folders they use still exist.
  std::vector<std::unique_ptr<App>> started;
};

TEST_F(UiWithService, EnterDownloadsBehindTheRunningOneThenAppliesAndTheLastFrameIsQuiet) {
  // The effect lacks a and b; it uses x, which is not stored either.
  const TextureInfo a = textures[0];
  const TextureInfo b = textures[1];
  const TextureInfo x = textures[2];
  // About ten pieces a tenth of a second apart make a transfer of roughly one second, so Enter
  // arrives while a is still running and many frames see its progress.
  trickle(a, 0, 10, 0.1);
  trickle(x, 1, 10, 0.08);
  SessionRequest request;
  request.sessionFolder = session.path();
  request.quality = 1;
  request.currentId = x.id;
  request.params.blend = 4;
  request.missing = {{a.id, 0}, {b.id, 0}};
  App& app = start(std::move(request));
  ASSERT_TRUE(app.downloadRunning);
  ASSERT_EQ(app.downloadQueue.size(), 2u);
  ASSERT_EQ(app.downloadQueue.front().id, a.id);

  gui.pressKey(app, ImGuiKey_Enter);
  // Checked again because the test means nothing if a finished during the key press: x would then
  // be first and not second.
  ASSERT_EQ(app.downloadQueue.front().id, a.id) << "still running when Enter was handled";
  ASSERT_EQ(app.downloadQueue.size(), 3u);
  EXPECT_EQ(app.downloadQueue[1].id, x.id) << "right behind the running download";
  EXPECT_TRUE(app.downloadQueue[1].applyWhenDone);

  const std::string aLead = "Downloading " + a.name + "… ";
  const std::string xLead = "Downloading " + x.name + "… ";
  int framesOfA = 0;
  int framesOfX = 0;
  int lastPercent = 0;
  bool partway = false;
  std::string lastText;
  // An ASSERT inside the visiting lambda leaves only the lambda. The end condition therefore looks
  // for a fatal failure too, or the loop would go on for the full minute.
  ASSERT_TRUE(drawUntil(
      app,
      [&](const std::string& text) {
        lastText = text;
        // Once the session is over the queue and the footer no longer follow the rules below, so
        // the final frame is left for the checks after the loop.
        if (app.done) return;
        ASSERT_TRUE(app.downloadRunning);
        ASSERT_FALSE(app.downloadQueue.empty());
        const std::string& front = app.downloadQueue.front().id;
        const ImRect xCard = cardRect(app, x.id);
        std::string rest;
        if (front == a.id) {
          ++framesOfA;
          // A background download: the footer follows it, and the left button still ends the session.
          EXPECT_GE(shownPercent(text, aLead, &rest), 0) << text;
          // The number is the length of the queue: a, x and b make 3 now, and x and b make 2 once
          // a is finished, although x was added by Enter.
          EXPECT_EQ(rest.rfind(" (missing from this effect: 3)", 0), 0u) << rest;
          // "Cancel" is also the start of "Cancel download", so the next check means the plain
          // button only because this one rules out the longer label.
          EXPECT_EQ(text.find("Cancel download"), std::string::npos) << text;
          EXPECT_NE(text.find("Cancel"), std::string::npos) << text;
          EXPECT_NE(text.find("Download and apply"), std::string::npos) << text;
          EXPECT_EQ(progressStrips(xCard).onCard, 0) << "no strip on the waiting card";
        } else {
          ASSERT_EQ(front, x.id);
          ++framesOfX;
          const int percent = shownPercent(text, xLead, &rest);
          // lastPercent starts at 0, so this also fails for the -1 of a frame without progress.
          EXPECT_GE(percent, lastPercent) << text;
          EXPECT_LE(percent, 100);
          lastPercent = std::max(lastPercent, percent);
          // Values of only 0 and 100 would satisfy the ordering checks; one value in between shows
          // the footer following the transfer.
          partway = partway || (percent > 0 && percent < 100);
          EXPECT_EQ(rest.rfind(" (missing from this effect: 2)", 0), 0u) << rest;
          EXPECT_NE(text.find("Cancel download"), std::string::npos) << text;
          const Strips strips = progressStrips(xCard);
          // Both counts are needed: one strip in total and one on this card leave no room for a
          // second strip on another card.
          EXPECT_EQ(strips.total, 1) << "one strip in the whole grid";
          EXPECT_EQ(strips.onCard, 1) << "on the card of the running download";
        }
      },
      [&] { return app.done || ::testing::Test::HasFatalFailure(); }, 60));
  // The loop also ends with true after a fatal failure, so the failure has to be looked for
  // separately.
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GT(framesOfA, 0);
  ASSERT_GT(framesOfX, 0);
  EXPECT_TRUE(partway) << "the percentage moved with the transfer";

  // The comparison is of the exact bytes: keys in alphabetical order and no spaces. The blend and
  // the quality are those of the request.
  EXPECT_EQ(readBytes(session / "result.json"), R"({"blend":4,"fit":0,"id":")" + x.id + R"(","quality":1})");
  EXPECT_TRUE(app.isDownloaded(x.id, 1));
  EXPECT_TRUE(std::filesystem::exists(vlv::storePath(x.id, 1)));
  // The frame that ran the completion was drawn after it, as the loop's last; then one more.
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame == 0 ? "the frame of the completion" : "one more frame");
    // Either a download runs and its entry is in the queue, or both are clear. A flag left set
    // over an empty queue would break what the footer reads.
    EXPECT_EQ(app.downloadRunning, !app.downloadQueue.empty());
    EXPECT_EQ(lastText.find("Downloading"), std::string::npos) << lastText;
    // Replaces the text after the checks, so the first pass examines the completion frame and the
    // second pass this newly drawn one.
    lastText = gui.frameText(app);
  }
  EXPECT_FALSE(app.downloadRunning) << "b waited behind x, and the session is over";
  // Counted by the service, so it also catches a request for b that was started and dropped before
  // it left a file.
  EXPECT_EQ(service.countReceived(texturePath(b, 0)), 0u);
}

TEST_F(UiWithService, CancelDownloadInTheFooterStopsItWithoutAMessage) {
  const TextureInfo x = textures[3];
  trickle(x, 0, 40, 0.05);
  SessionRequest request;
  request.sessionFolder = session.path();
  request.currentId = x.id;
  request.params.blend = 4;
  App& app = start(std::move(request));
  std::string text = gui.frameText(app);
  const std::string summary = x.name + " · 1080p · Soft Light 80%";
  ASSERT_NE(text.find(summary), std::string::npos) << text;
  ASSERT_NE(text.find("Download and apply"), std::string::npos) << text;

  gui.click(app, applyButton());
  ASSERT_TRUE(app.downloadRunning);
  ASSERT_EQ(app.downloadQueue.front().id, x.id);
  ASSERT_TRUE(drawUntil(
      app, [&](const std::string& t) { text = t; },
      [&] { return app.shared->downloadDone > 0 && text.find("Cancel download") != std::string::npos; }, 30))
      << text;
  EXPECT_GE(shownPercent(text, "Downloading " + x.name + "… "), 0) << text;

  gui.click(app, leftButton());
  ASSERT_TRUE(drawUntil(app, [&](const std::string& t) { text = t; }, [&] { return !app.downloadRunning; }, 30));
  EXPECT_LT(app.shared->downloadDone, app.shared->downloadTotal) << "stopped before the end of the body";
  EXPECT_TRUE(app.downloadQueue.empty());
  EXPECT_EQ(app.statusText(), "");
  EXPECT_FALSE(app.statusIsError());
  EXPECT_FALSE(app.done) << "the window stays";
  EXPECT_FALSE(std::filesystem::exists(session / "result.json"));
  EXPECT_TRUE(nothingStored(x));

  // Every thread has ended: nothing turns up later either.
  ASSERT_TRUE(testing_support::waitForBackgroundWork(app, 60));
  text = gui.frameText(app);
  EXPECT_NE(text.find(summary), std::string::npos) << "the selection summary is back:\n" << text;
  EXPECT_EQ(text.find("Downloading"), std::string::npos) << text;
  EXPECT_EQ(text.find("Cancel download"), std::string::npos) << text;
  EXPECT_NE(text.find("Cancel"), std::string::npos) << text;
  EXPECT_NE(text.find("Download and apply"), std::string::npos) << text;
  EXPECT_FALSE(app.done);
}

TEST_F(UiWithService, MissingTexturesNoteCountsTheWholeQueue) {
  const struct {
    bool spanish;
    const char* lead;
    const char* note;
    const char* downloaded;
  } languages[] = {
      {false, "Downloading ", " (missing from this effect: ", " downloaded."},
      {true, "Descargando ", " (faltan en este efecto: ", " descargada."},
  };
  // Each language takes three textures of its own, 0 to 2 and then 3 to 5. The first three are
  // already stored when the second round starts and would not be downloaded again.
  std::size_t next = 0;
  for (const auto& language : languages) {
    SCOPED_TRACE(language.lead);
    service.reset();
    // Written before the App is started, so that its first frame is already in the language of
    // this round.
    ASSERT_TRUE(vlv::writeLanguageFile(language.spanish));
    const std::vector<TextureInfo> missing = {textures[next], textures[next + 1], textures[next + 2]};
    next += 3;
    for (const TextureInfo& t : missing) trickle(t, 0, 8, 0.04);
    SessionRequest request;
    request.sessionFolder = session.path();
    // The first one is listed twice: queued once, counted twice.
    request.missing = {{missing[0].id, 0}, {missing[1].id, 0}, {missing[0].id, 0}, {missing[2].id, 0}};
    App& app = start(std::move(request));
    // This counts the entries of the request, four with the repeated one, while the queue and the
    // note go by the three distinct textures.
    EXPECT_EQ(app.autoQueuedCount, 4);

    // For each texture of the queue, the notes its frames showed ("" for none).
    std::map<std::string, std::set<std::string>> notes;
    std::string text;
    ASSERT_TRUE(drawUntil(
        app,
        [&](const std::string& t) {
          text = t;
          // The frame after the last download has an empty queue, so front must not be read there.
          if (!app.downloadRunning) return;
          const TextureInfo* front = app.findTexture(app.downloadQueue.front().id);
          std::string rest;
          ASSERT_GE(shownPercent(t, language.lead + front->name + "… ", &rest), 0) << t;
          const std::size_t note = rest.find(language.note);
          // Cuts the note out up to and including its bracket, so " (missing from this effect: 3)"
          // is kept whole and whatever follows on the row is dropped.
          notes[front->id].insert(note == std::string::npos ? "" : rest.substr(note, rest.find(')', note) + 1 - note));
        },
        [&] { return !app.downloadRunning || ::testing::Test::HasFatalFailure(); }, 60));
    ASSERT_FALSE(HasFatalFailure());
    const std::string note = language.note;
    // Equality with a set of one element means that all frames of this texture agreed; a single
    // frame with another number would add a second element.
    EXPECT_EQ(notes[missing[0].id], std::set<std::string>{note + "3)"});
    EXPECT_EQ(notes[missing[1].id], std::set<std::string>{note + "2)"});
    EXPECT_EQ(notes[missing[2].id], std::set<std::string>{""}) << "one left: no note";
    // The three lookups above create their keys if needed, so this size can only be exceeded, by a
    // texture that was not on the list.
    EXPECT_EQ(notes.size(), 3u);

    text = gui.frameText(app);
    EXPECT_NE(text.find(missing[2].name + language.downloaded), std::string::npos) << text;
    EXPECT_EQ(text.find(language.lead), std::string::npos) << text;
    for (const TextureInfo& t : missing) EXPECT_TRUE(app.isDownloaded(t.id, 0)) << t.id;
  }
}

TEST_F(UiWithService, TryAgainWhileOfflineKeepsTheCopyUntilTheServiceAnswersThenInstallsItsCatalog) {
  // The last good answer is on disk; the service drops every connection.
  ASSERT_TRUE(vlv::writeFileAtomic(catalogCachePath(), servedCatalog));
  service.fault({{"path", "/*"}, {"mode", "drop"}});
  const TextureInfo missing = textures[0];
  SessionRequest request;
  request.sessionFolder = session.path();
  request.missing = {{missing.id, 0}};
  App& app = start(std::move(request));
  ASSERT_TRUE(app.catalogOffline);
  const std::size_t copySize = app.catalog.size();
  const auto noText = [](const std::string&) {};
  ASSERT_TRUE(drawUntil(app, noText, [&] { return !app.downloadRunning; }, 60)) << "the download fails offline";
  EXPECT_FALSE(app.isDownloaded(missing.id, 0));
  ASSERT_TRUE(drawUntil(app, noText, [&] { return app.unavailableThumbnails.count(textures[1].id) != 0; }, 60))
      << "a card's picture could not be had";
  std::string text = gui.frameText(app);
  ASSERT_NE(text.find("Try again"), std::string::npos) << text;
  const ImVec2 tryAgain = firstButton("footer");

  // A retry that meets silence: one request to the service, however often it is pressed meanwhile.
  // The silence ends with a closed connection, and the service then drops every call (the
  // transport may send the catalog's call again, once its kept connection was closed).
  service.fault({{"path", "/v1/catalog"}, {"mode", "stall"}, {"seconds", 3}, {"times", 1}});
  const std::size_t asked = service.countReceived("/v1/catalog");  // the start's
  gui.click(app, tryAgain);
  ASSERT_TRUE(app.catalogRetryRunning);
  gui.click(app, tryAgain);
  app.startCatalogRetry();
  ASSERT_TRUE(drawUntil(app, noText, [&] { return service.countReceived("/v1/catalog") > asked; }, 30));
  text = gui.frameText(app);
  EXPECT_NE(text.find("Connecting…"), std::string::npos) << "the control says a retry runs:\n" << text;
  EXPECT_EQ(text.find("Try again"), std::string::npos) << text;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  gui.frames(app, 5);
  EXPECT_EQ(service.countReceived("/v1/catalog"), asked + 1);
  service.fault({{"path", "/*"}, {"mode", "drop"}});
  ASSERT_TRUE(drawUntil(app, noText, [&] { return !app.catalogRetryRunning; }, 30));
  EXPECT_TRUE(app.catalogOffline);
  EXPECT_EQ(app.catalogError, "");
  EXPECT_EQ(app.catalog.size(), copySize);
  EXPECT_TRUE(app.downloadQueue.empty()) << "nothing queued by a failed retry";
  text = gui.frameText(app);
  EXPECT_NE(text.find("Try again"), std::string::npos) << text;
  EXPECT_NE(text.find("Can't reach the Velvra server."), std::string::npos) << "the failure is said:\n" << text;
  EXPECT_EQ(text.find("Offline:"), std::string::npos) << "the message stands in for the hint\n" << text;

  // The service answers: its catalog is installed as at start.
  service.reset();
  gui.click(app, tryAgain);
  ASSERT_TRUE(drawUntil(app, noText, [&] { return !app.catalogRetryRunning; }, 30));
  EXPECT_FALSE(app.catalogOffline);
  EXPECT_EQ(app.catalogError, "");
  const auto pictureShown = [&](const std::string& id) {
    const auto found = app.thumbnails.find(id);
    return found != app.thumbnails.end() && found->second.image != 0;
  };
  ASSERT_TRUE(drawUntil(
      app, [&](const std::string& t) { text = t; },
      [&] { return app.isDownloaded(missing.id, 0) && !app.downloadRunning && pictureShown(textures[1].id); }, 60))
      << "the effect's missing texture downloaded, the cards' pictures loaded:\n" << text;
  EXPECT_EQ(service.countReceived("/v1/catalog"), 1u);
  EXPECT_EQ(service.countReceived(texturePath(missing, 0)), 1u);
  EXPECT_GT(service.countReceived("/v1/thumbs/" + textures[1].id), 0u) << "asked again after the offline failure";
  text = gui.frameText(app);
  EXPECT_EQ(text.find("Offline:"), std::string::npos) << text;
  EXPECT_EQ(text.find("Try again"), std::string::npos) << text;
  EXPECT_NE(text.find(missing.name + " downloaded."), std::string::npos) << text;
}

TEST_F(UiWithService, TryAgainWithoutACatalogKeepsTheErrorUntilTheServiceAnswers) {
  ASSERT_TRUE(vlv::writeLanguageFile(true));
  service.fault({{"path", "/v1/catalog"}, {"mode", "error"}});
  SessionRequest request;
  request.sessionFolder = session.path();
  request.currentId = textures[3].id;
  App& app = start(std::move(request));
  const std::string message = app.catalogError;
  ASSERT_FALSE(message.empty());
  EXPECT_FALSE(app.catalogOffline);
  std::string text = gui.frameText(app);
  ASSERT_NE(text.find("Reintentar"), std::string::npos) << text;
  const ImVec2 tryAgain = firstButton("grid");

  const auto noText = [](const std::string&) {};
  gui.click(app, tryAgain);
  ASSERT_TRUE(drawUntil(app, noText, [&] { return !app.catalogRetryRunning; }, 30));
  EXPECT_EQ(app.catalogError, message);
  EXPECT_TRUE(app.catalog.empty());
  text = gui.frameText(app);
  EXPECT_NE(text.find("Reintentar"), std::string::npos) << text;
  EXPECT_EQ(app.statusText(), message) << "the failed retry says so in the status line";
  EXPECT_TRUE(app.statusIsError());

  service.reset();
  gui.click(app, tryAgain);
  ASSERT_TRUE(drawUntil(app, noText, [&] { return !app.catalogRetryRunning; }, 30));
  EXPECT_EQ(app.catalogError, "");
  std::vector<TextureInfo> served;
  ASSERT_TRUE(parseCatalog(servedCatalog, served));
  EXPECT_EQ(app.catalog.size(), served.size());
  text = gui.frameText(app);
  const std::string all = std::to_string(served.size());
  EXPECT_NE(text.find(all + " de " + all), std::string::npos) << text;
  EXPECT_EQ(text.find("Reintentar"), std::string::npos) << text;
  EXPECT_EQ(text.find(message), std::string::npos) << text;
  EXPECT_EQ(readBytes(catalogCachePath()), servedCatalog) << "the answer is the new local copy";
  // As at a start with the catalog: the effect's texture is selected, shown and ready to apply.
  EXPECT_EQ(app.selectedId, textures[3].id);
  EXPECT_NE(text.find(textures[3].name + " · 1080p"), std::string::npos) << text;
  EXPECT_TRUE(footerButtons(app).applyEnabled);
}

}  // namespace
