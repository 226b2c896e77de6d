// When the frame loop draws: the schedule's rule as a table, the caret's deadlines against the GUI
// library's own blink, and what a real App with a real GUI context asks for after its frames.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "explorer/app/frame_schedule.h"
#include "explorer/preview/thumbnails.h"
#include "plugin/texture.h"
#include "tests/support/catalog_app.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/headless_gui.h"
#include "tests/support/temp_folder.h"

using testing_support::textureEntry;

namespace {

constexpr double never = untilEvent;

TEST(FrameSchedule, DrawsOnlyWhileSomethingChanges) {
  const FrameDemand quiet;
  FrameDemand event;
  event.eventArrived = true;
  FrameDemand moving;
  moving.moving = true;
  FrameDemand held;
  held.inputHeld = true;
  FrameDemand caret;
  caret.caretBlinking = true;
  caret.caretClock = 0.5f;
  FrameDemand caretAndEvent = caret;
  caretAndEvent.eventArrived = true;

  struct Case {
    const char* name;
    std::vector<FrameDemand> frames;
    std::vector<double> wanted;  // after each frame
  };
  const std::vector<Case> cases = {
      {"nothing happens", {quiet, quiet}, {never, never}},
      {"an event, then the frames that settle it", {event, quiet, quiet, quiet, quiet}, {0, 0, 0, 0, never}},
      {"an event while settling starts the count again", {event, quiet, event, quiet, quiet, quiet, quiet},
       {0, 0, 0, 0, 0, 0, never}},
      {"moving draws on, and stops at once without an event", {moving, moving, quiet}, {0, 0, never}},
      {"held input draws on", {event, held, held, held, held, held, quiet}, {0, 0, 0, 0, 0, 0, never}},
      {"a blinking caret waits for its next change", {caret, caretAndEvent, caret, caret, caret, caret},
       {0.301, 0, 0, 0, 0, 0.301}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSchedule schedule;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const double delay = schedule.afterFrame(c.frames[i]);
      if (std::isinf(c.wanted[i])) {
        EXPECT_EQ(delay, never);
      } else {
        EXPECT_NEAR(delay, c.wanted[i], 1e-6);
      }
    }
  }
}

// The GUI library's caret, as imgui_widgets.cpp of the 1.92 line draws it (gui_internals.h stops another line).
bool caretVisible(double clock) { return clock <= 0.0 || std::fmod(clock, 1.2) <= 0.8; }

TEST(FrameSchedule, CaretDeadlinesFallJustPastEachBlink) {
  for (float clock = -0.3f; clock < 5.0f; clock += 0.013f) {
    SCOPED_TRACE(clock);
    const double delay = caretBlinkDelay(clock);
    ASSERT_GT(delay, 0.0);
    ASSERT_LE(delay, 1.101 + 1e-6);  // the longest steady stretch: an edit's 0.3 s and 0.8 s shown
    // Unchanged until just before the deadline, changed at it: no frame too early, none missed.
    EXPECT_EQ(caretVisible(clock + delay - 0.002), caretVisible(clock));
    EXPECT_NE(caretVisible(clock + delay), caretVisible(clock));
  }
}

// A real App and GUI context; the catalog's thumbnails meet the closed port and hand back nothing.
struct AppFrames : ::testing::Test {
  testing_support::DataFolderSandbox sandbox;
  testing_support::TempFolder session;
  std::shared_ptr<testing_support::NullRenderer> renderer = std::make_shared<testing_support::NullRenderer>();
  testing_support::HeadlessGui gui;
  std::unique_ptr<App> app;

  void SetUp() override {
    SessionRequest request;
    request.sessionFolder = session.path();
    request.layer = 1;
    app = testing_support::appWithCatalog(
        std::move(request), {textureEntry("dust_01", "Dust", "Grain"), textureEntry("oak_02", "Oak", "Wood")}, renderer);
    ASSERT_TRUE(testing_support::waitForBackgroundWork(*app, 30));
    settle();
  }

  // Frames until one asks for nothing more; the number drawn.
  int settle() {
    for (int drawn = 1; drawn <= 20; ++drawn) {
      gui.frame(*app);
      if (app->secondsUntilNextFrame(false) > 0) return drawn;
    }
    ADD_FAILURE() << "the frames never settled";
    return 0;
  }
  double afterFrame() {
    gui.frame(*app);
    return app->secondsUntilNextFrame(false);
  }
};

TEST_F(AppFrames, IdleWaitsForAnEventAndEventsSettleInAFewFrames) {
  EXPECT_EQ(afterFrame(), never);
  gui.moveMouse(*app, ImVec2(300, 200));
  EXPECT_LE(settle(), FrameSchedule::settleFrames + 2);
  EXPECT_EQ(afterFrame(), never);

  // A shell's resize or repaint is an event too.
  gui.frame(*app);
  EXPECT_EQ(app->secondsUntilNextFrame(true), 0);
  EXPECT_LE(settle(), FrameSchedule::settleFrames + 2);
}

TEST_F(AppFrames, AHeldKeyDrawsOnUntilItIsReleased) {
  ImGui::GetIO().AddKeyEvent(ImGuiKey_DownArrow, true);
  for (int i = 0; i < 3 * FrameSchedule::settleFrames; ++i) EXPECT_EQ(afterFrame(), 0);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_DownArrow, false);
  EXPECT_LE(settle(), FrameSchedule::settleFrames + 2);
  EXPECT_EQ(afterFrame(), never);
}

TEST_F(AppFrames, AnEditedFieldWakesForItsCaretAndEscapeEndsThat) {
  gui.typeText(*app, "d");  // type-ahead focuses the search field
  settle();
  const double blink = afterFrame();
  EXPECT_GT(blink, 0.0);
  EXPECT_LE(blink, 1.2);
  gui.pressKey(*app, ImGuiKey_Escape);
  settle();
  EXPECT_EQ(afterFrame(), never);
}

TEST_F(AppFrames, PendingUploadsDrawUntilTheyAreDone) {
  vlv::Texture picture;
  picture.width = 4;
  picture.height = 2;
  picture.pixels.assign(4 * 2 * 3, 128);
  installThumbnail(*app, "dust_01", picture);
  EXPECT_FALSE(app->pendingUploads.empty());
  EXPECT_EQ(app->secondsUntilNextFrame(false), 0);
  settle();
  EXPECT_TRUE(app->pendingUploads.empty());
  EXPECT_NE(app->thumbnails.at("dust_01").image, 0u);
}

TEST_F(AppFrames, AHandBackFromAnotherThreadWakesTheLoopAndIsAnEvent) {
  std::atomic<int> wakes{0};
  setFrameLoopWake(*app->shared, [&] { ++wakes; });
  EXPECT_FALSE(app->frameWanted());
  bool ran = false;
  std::thread([shared = app->shared, &ran] { postUiTask(*shared, [&ran] { ran = true; }); }).join();
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(app->frameWanted());
  postUiTask(*app->shared, UiTask());  // nothing to hand back: no wake either
  EXPECT_EQ(wakes, 1);

  EXPECT_EQ(afterFrame(), 0);
  EXPECT_TRUE(ran);
  EXPECT_LE(settle(), FrameSchedule::settleFrames + 2);
  setFrameLoopWake(*app->shared, nullptr);
}

}  // namespace
