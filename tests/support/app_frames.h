// Driving an App without drawing: its hand-backs run frame after frame, as the frame loop would.
#pragma once

#include <chrono>
#include <thread>

#include "explorer/app/app.h"

namespace testing_support {

// What App::frame does before it draws: the hand-backs, the release of thumbnails far from view,
// then the thumbnail uploads the hand-backs queued.
inline void frameHead(App& app) {
  ++app.frameCount;
  app.drainUiTasks();
  app.releaseFarThumbnails();
  app.uploadPendingThumbnails();
}

// Runs the hand-backs until the condition holds; false when the time is up first.
template <typename Condition>
bool runFramesUntil(App& app, Condition condition, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    frameHead(app);
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Until every background thread (jobs, thumbnail workers) has let go of the shared record, then
// runs what they handed back last, and as many frames more as their uploads take. A test process
// must not end while one is inside the transport.
inline bool waitForBackgroundWork(App& app, double seconds) {
  const bool ended = runFramesUntil(app, [&] { return app.shared.use_count() == 1; }, seconds);
  frameHead(app);
  while (!app.pendingUploads.empty()) app.uploadPendingThumbnails();
  return ended;
}

}  // namespace testing_support
