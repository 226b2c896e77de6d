// Thumbnails arriving in bulk: 500 decoded 320x180 thumbnails handed back before one frame, as
// the four workers do when the cache is warm, then frames run until every one has its GPU image.
// A frame here is what App::frame does before it draws: the hand-backs, then the GPU uploads.
// Reported: the longest frame (the benchmark's time), the first frame, how many frames it took,
// and the large allocations made on the UI thread meanwhile.
//
// Two renderers: the null renderer of the tests (it keeps a copy of every image it is given) and
// the program's OpenGL one on a real context (Mesa under Xvfb here), where each frame ends with
// glFinish so the driver's part of the uploads is counted in the frame it belongs to. Without a
// display the program runs itself again inside a private X server (tests/e2e/in_xvfb.py).
//
// Also the cache writes of a cold start: 500 thumbnail files written by four threads as the
// workers write them, with the device sync the durable form waits for and without it (what the
// thumbnail cache uses).
#include <benchmark/benchmark.h>

#include <GLFW/glfw3.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "explorer/app/app.h"
#include "explorer/preview/thumbnails.h"
#include "explorer/shell/renderer_opengl.h"
#include "plugin/data_folder.h"
#include "plugin/file_services.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/null_renderer.h"

// Large allocations on any thread, counted while a measurement runs: the UI thread is the only
// one allocating then.
namespace {
constexpr std::size_t largeAllocation = 64 * 1024;
std::atomic<bool> countingAllocations{false};
std::atomic<long> largeAllocations{0};
}  // namespace

// GCC sees through the inlined pair and takes the free() for a mismatch with new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (size >= largeAllocation && countingAllocations.load(std::memory_order_relaxed)) ++largeAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::NullRenderer;

constexpr int thumbnailCount = 500;
constexpr int thumbWidth = 320;
constexpr int thumbHeight = 180;

std::shared_ptr<vlv::Texture> decodedThumbnail(int seed) {
  auto t = std::make_shared<vlv::Texture>();
  t->width = thumbWidth;
  t->height = thumbHeight;
  t->pixels.resize(static_cast<std::size_t>(thumbWidth) * thumbHeight * 3);
  for (std::size_t i = 0; i < t->pixels.size(); ++i) t->pixels[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(seed));
  return t;
}

// What App::frame does with hand-backs before it draws.
void frameHead(App& app) {
  app.drainUiTasks();
  app.uploadPendingThumbnails();
}

bool allUploaded(const App& app) {
  if (app.thumbnails.size() != static_cast<std::size_t>(thumbnailCount)) return false;
  for (const auto& [id, entry] : app.thumbnails) {
    if (entry.image == 0) return false;
  }
  return true;
}

struct Frames {
  double first = 0;
  double longest = 0;
  double total = 0;
  int count = 0;
  long allocations = 0;
};

// One burst: the hand-backs queued (not timed), then frames until every image is up.
template <typename EndFrame>
bool runBurst(App& app, EndFrame endFrame, Frames& out) {
  for (int i = 0; i < thumbnailCount; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "tex_%04d", i);
    postUiTask(*app.shared, thumbnailHandBack(app, id, decodedThumbnail(i), true));
  }
  out = {};
  largeAllocations = 0;
  countingAllocations = true;
  while (out.count < 10'000) {
    const auto start = Clock::now();
    frameHead(app);
    endFrame();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (out.count++ == 0) out.first = seconds;
    out.longest = std::max(out.longest, seconds);
    out.total += seconds;
    if (allUploaded(app)) break;
  }
  countingAllocations = false;
  out.allocations = largeAllocations;
  return allUploaded(app);
}

void report(benchmark::State& state, const Frames& f) {
  state.SetIterationTime(f.longest);
  state.counters["first_frame_ms"] = f.first * 1000;
  state.counters["longest_frame_ms"] = f.longest * 1000;
  state.counters["all_frames_ms"] = f.total * 1000;
  state.counters["frames"] = f.count;
  state.counters["allocs_64k"] = static_cast<double>(f.allocations);
}

App& appFor(RendererServices services) {
  static testing_support::DataFolderSandbox sandbox;
  // Never destroyed, like the program's: its start-up jobs may still be running.
  return *new App(SessionRequest{}, std::move(services));
}

void nullRendererBench(benchmark::State& state) {
  auto renderer = std::make_shared<NullRenderer>();
  App& app = appFor(NullRenderer::services(renderer));
  for (auto _ : state) {
    Frames f;
    if (!runBurst(app, [] {}, f)) {
      state.SkipWithError("not every thumbnail got its image");
      return;
    }
    report(state, f);
    state.PauseTiming();
    app.thumbnails.clear();
    renderer->images.clear();
    state.ResumeTiming();
  }
}

GLFWwindow* glWindow() {
  static GLFWwindow* window = [] () -> GLFWwindow* {
    if (!glfwInit()) return nullptr;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* w = glfwCreateWindow(64, 64, "thumbnails bench", nullptr, nullptr);
    if (w) glfwMakeContextCurrent(w);
    return w;
  }();
  return window;
}

void openGlBench(benchmark::State& state) {
  if (!glWindow()) {
    state.SkipWithError("no OpenGL 3.2 context on this display");
    return;
  }
  state.SetLabel(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  App& app = appFor(openGlRendererServices(nullptr));
  for (auto _ : state) {
    Frames f;
    if (!runBurst(app, [] { glFinish(); }, f)) {
      state.SkipWithError("not every thumbnail got its image");
      return;
    }
    report(state, f);
    state.PauseTiming();
    for (const auto& [id, entry] : app.thumbnails) {
      const GLuint name = static_cast<GLuint>(entry.image);
      glDeleteTextures(1, &name);
    }
    glFinish();
    app.thumbnails.clear();
    state.ResumeTiming();
  }
}

// ---- cache writes

void cacheWriteBench(benchmark::State& state) {
  const auto sync = state.range(0) == 0 ? vlv::WriteSync::durable : vlv::WriteSync::cache;
  static testing_support::DataFolderSandbox sandbox;
  const std::filesystem::path folder = vlv::dataFolder() / "thumbs";
  std::string jpeg(16 * 1024, '\0');  // about the size of a 320x180 thumbnail
  for (std::size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<char>(i * 131 % 251);
  for (auto _ : state) {
    // New files, as on a cold start: no earlier file to be replaced.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    const auto start = Clock::now();
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&] {
        for (int i = next++; i < thumbnailCount; i = next++) {
          const auto path = folder / ("tex_" + std::to_string(i) + "_0123456789ab.jpg");
          if (!vlv::writeFileAtomic(path, jpeg, sync)) ++failed;
        }
      });
    }
    for (std::thread& w : writers) w.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (failed != 0) state.SkipWithError("a cache write failed");
  }
  state.SetLabel(sync == vlv::WriteSync::durable ? "durable" : "cache");
  state.counters["files"] = thumbnailCount;
}

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if ((display == nullptr || *display == '\0') && std::getenv("VELVRA_BENCH_IN_XVFB") == nullptr &&
      std::system("command -v Xvfb >/dev/null 2>&1") == 0) {
    // Once, inside a private X server; without one the OpenGL run reports that it has no context.
    ::setenv("VELVRA_BENCH_IN_XVFB", "1", 1);
    std::vector<char*> command = {const_cast<char*>("python3"),
                                  const_cast<char*>(VELVRA_SOURCE_DIR "/tests/e2e/in_xvfb.py")};
    for (int i = 0; i < argc; ++i) command.push_back(argv[i]);
    command.push_back(nullptr);
    ::execvp("python3", command.data());
  }
  // The App's catalog job meets a closed port; it installs nothing while the bursts run.
  ::setenv("VELVRA_SERVICE_URL", "https://127.0.0.1:1", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("thumbnails/burst500/null_renderer", nullRendererBench)
      ->Iterations(5)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("thumbnails/burst500/opengl", openGlBench)
      ->Iterations(5)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("thumbnails/cache_write500", cacheWriteBench)
      ->ArgName("skip_sync")
      ->Arg(0)
      ->Arg(1)
      ->Iterations(5)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  testing_support::DataFolderSandbox::removeProcessFolder();
  std::fflush(nullptr);
  std::_Exit(0);
}
