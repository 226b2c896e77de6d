// Cost of one headless frame of the App (GUI library frame, App::frame, render), without a GPU.
#include <benchmark/benchmark.h>

#include <memory>

#include "explorer/app/app.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/headless_gui.h"
#include "tests/support/null_renderer.h"

static void BM_EmptyLayoutFrame(benchmark::State& state) {
  testing_support::DataFolderSandbox sandbox;
  testing_support::HeadlessGui gui(ImVec2(1240, 740));
  auto renderer = std::make_shared<testing_support::NullRenderer>();
  App app(SessionRequest{}, testing_support::NullRenderer::services(renderer));
  gui.frames(app, 3);  // fonts and windows settle
  for (auto _ : state) gui.frame(app);
}
BENCHMARK(BM_EmptyLayoutFrame);

BENCHMARK_MAIN();
