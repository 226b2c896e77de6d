#include "app.h"

#include <cstdlib>

#include "explorer/service/catalog_client.h"
#include "plugin/data_folder.h"
#include "plugin/os.h"
#include "plugin/texture_store.h"
#include "plugin/texture.h"

App::App(SessionRequest sessionIn, RendererServices servicesIn)
    : session(std::move(sessionIn)),
      services(std::move(servicesIn)),
      shared(std::make_shared<Shared>()),
      spanish(vlv::readLanguage()),
      selectedId(session.currentId),
      previewMode(session.params.blend),
      previewFit(session.params.fit),
      previewOpacity(session.params.opacity * 100.0f) {
  if (session.frameW != 0 && services.createGpuImage) {
    const auto pixels = vlv::toDisplayPixels(session.framePixels, session.frameW, session.frameH);
    frameImage = services.createGpuImage(session.frameW, session.frameH, pixels.data());
    previewImage = services.createGpuImage(session.frameW, session.frameH, pixels.data());
  }
  if (const char* path = std::getenv("VELVRA_FRAME_TIMES"); path && *path) frameTimes = std::fopen(path, "w");
  runJob([] {
    vlv::cleanStaleTempFiles();
    return UiTask();
  });
  runJob([this] {
    auto outcome = std::make_shared<CatalogOutcome>(loadCatalog());
    return UiTask([this, outcome] { completeCatalog(std::move(outcome->list), outcome->fetch, outcome->offline); });
  });
}

void postUiTask(App::Shared& shared, UiTask task) {
  if (!task) return;
  std::lock_guard lock(shared.mutex);
  shared.uiTasks.push_back(std::move(task));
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
  for (UiTask& task : tasks) task();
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
  // The program ends without tearing down: what is written is on disk within a second.
  if (frameCount % 60 == 0) std::fflush(frameTimes);
  lastFrameStart = start;
}
