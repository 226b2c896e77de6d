#include "app.h"

#include <imgui.h>
#include "explorer/app/gui_internals.h"

#include <cstdlib>

#include "explorer/service/catalog_client.h"
#include "plugin/data_folder.h"
#include "plugin/os.h"
#include "plugin/texture_store.h"
#include "plugin/texture.h"

App::App(SessionRequest sessionIn, RendererServices servicesIn, std::vector<std::uint8_t> frameDisplay)
    : session(std::move(sessionIn)),
      services(std::move(servicesIn)),
      shared(std::make_shared<Shared>()),
      spanish(vlv::readLanguage()),
      selectedId(session.currentId),
      previewMode(session.params.blend),
      previewFit(session.params.fit),
      previewOpacity(session.params.opacity * 100.0f) {
  // The after picture is made by its first composite: until then the preview shows the frame
  // alone, and the start-up has one large upload fewer before the first frame.
  if (session.frameW != 0 && services.createGpuImage) {
    const std::size_t size = static_cast<std::size_t>(session.frameW) * static_cast<std::size_t>(session.frameH) * 4;
    if (frameDisplay.size() != size) frameDisplay = vlv::rgbToDisplayPixels(session.frameRgb, session.frameW, session.frameH);
    frameImage = services.createGpuImage(session.frameW, session.frameH, frameDisplay.data());
  }
  if (const char* path = std::getenv("VELVRA_FRAME_TIMES"); path && *path) frameTimes = std::fopen(path, "w");
  runJob([] {
    vlv::cleanStaleTempFiles();
    return UiTask();
  });
  startUserListsLoad();
  startCatalogJob();
}

void App::startCatalogJob() {
  runJob([this] {
    auto outcome = std::make_shared<CatalogOutcome>(loadCatalog());
    return UiTask([this, outcome] { completeCatalog(std::move(outcome->list), outcome->fetch, outcome->offline); });
  });
}

void postUiTask(App::Shared& shared, UiTask task) {
  if (!task) return;
  std::lock_guard lock(shared.mutex);
  shared.uiTasks.push_back(std::move(task));
  // Inside the lock: the shell may be setting wake, and a wake cannot be lost between the push
  // and the frame loop's look at the queue.
  if (shared.wake) shared.wake();
}

void setFrameLoopWake(App::Shared& shared, std::function<void()> wake) {
  std::lock_guard lock(shared.mutex);
  shared.wake = std::move(wake);
}

void App::runJob(Job job) {
  auto body = [shared = shared](const Job& work) { postUiTask(*shared, work()); };
  // No thread to be had: doing the work here stalls this frame, but nothing is lost.
  if (!vlv::os::startDetachedThread([body, job] { body(job); })) body(job);
}

void App::drainUiTasks() {
  std::deque<UiTask> tasks;
  {
    std::lock_guard lock(shared->mutex);
    tasks.swap(shared->uiTasks);
  }
  handBacksRan = !tasks.empty();
  for (UiTask& task : tasks) task();
}

bool App::frameWanted() {
  if (GImGui && !GImGui->InputEventsQueue.empty()) return true;
  std::lock_guard lock(shared->mutex);
  return !shared->uiTasks.empty();
}

double App::secondsUntilNextFrame(bool shellEvent) {
  FrameDemand demand;
  const ImGuiContext& g = *GImGui;
  // The events NewFrame took in; any left in the queue are trickled into the next frame.
  demand.eventArrived = shellEvent || handBacksRan || !g.InputEventsTrail.empty();
  demand.moving = !pendingUploads.empty() || downloadRunning || searchCaretFrames > 0 || focusSearch ||
                  tooltipPending || frameWanted();
  const ImGuiIO& io = g.IO;
  for (const bool down : io.MouseDown) demand.inputHeld = demand.inputHeld || down;
  for (int key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_NamedKey_END && !demand.inputHeld; ++key) {
    demand.inputHeld = ImGui::IsKeyDown(static_cast<ImGuiKey>(key));
  }
  if (io.ConfigInputTextCursorBlink && g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId) {
    demand.caretBlinking = true;
    demand.caretClock = g.InputTextState.CursorAnim;
  }
  return frameSchedule.afterFrame(demand);
}

void App::frame() {
  const auto start = frameTimes ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  ++frameCount;
  drainUiTasks();
  releaseFarThumbnails();
  uploadPendingThumbnails();
  drawWindow();
  if (!frameTimes) return;
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  const auto end = std::chrono::steady_clock::now();
  const long long period = frameCount > 1 ? duration_cast<microseconds>(start - lastFrameStart).count() : 0;
  std::fprintf(frameTimes, "%lld %lld\n", period, static_cast<long long>(duration_cast<microseconds>(end - start).count()));
  // Each line on disk at once: the program ends without tearing down, and a benchmark reading the
  // file while the program runs tells the frames before an action from those after it.
  std::fflush(frameTimes);
  lastFrameStart = start;
}
