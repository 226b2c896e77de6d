// Cost of one headless frame of the App (GUI library frame, App::frame, render), without a GPU.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "explorer/app/app.h"
#include "explorer/preview/thumbnails.h"
#include "plugin/texture.h"
#include "tests/support/catalog_app.h"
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

// The whole catalog visible, every card with its thumbnail, a selection and the mouse on a card:
// the grid submits every card each frame. The second figure: how many of them are favourites
// (every fourth card, starred where it is drawn).
static void BM_FrameWithCards(benchmark::State& state) {
  testing_support::DataFolderSandbox sandbox;
  testing_support::HeadlessGui gui(ImVec2(1240, 740));
  auto renderer = std::make_shared<testing_support::NullRenderer>();
  const auto count = static_cast<int>(state.range(0));
  std::vector<TextureInfo> list;
  const char* categories[] = {"Wood", "Concrete", "Film", "Paper", "Light leaks", ""};
  for (int i = 0; i < count; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "tex_%05d", i);
    list.push_back(testing_support::textureEntry(id, "Textura número " + std::to_string(i) + " de la serie larga",
                                                 categories[i % 6], "Multiply", {"grain", "warm"}));
  }
  SessionRequest request;
  request.sessionFolder = "unused";
  request.currentId = "tex_00007";
  auto app = testing_support::appWithCatalog(std::move(request), list, renderer);
  for (int i = 0; i < static_cast<int>(state.range(1)); ++i) app->toggleFavourite(list[static_cast<std::size_t>(i * 4)].id);
  for (const TextureInfo& t : app->catalog) {
    vlv::Texture picture;
    picture.width = 16;
    picture.height = 9;
    picture.pixels.assign(16 * 9 * 3, 128);
    installThumbnail(*app, t.id, picture);
  }
  ImGui::GetIO().AddMousePosEvent(400, 300);
  gui.frames(*app, 3);
  for (auto _ : state) gui.frame(*app);
  state.counters["cards"] = static_cast<double>(app->visibleIndices.size());
  state.counters["columns"] = app->gridColumns;
  state.counters["favourites"] = app->favouriteCount;
}
BENCHMARK(BM_FrameWithCards)->Args({40, 0})->Args({2000, 0})->Args({2000, 500})->Unit(benchmark::kMillisecond);

// What a click on a star costs the frame it lands in: the list of 500 written whole to the data
// folder, durably, and the rows counted again over a catalog of 2,000.
static void BM_ToggleFavourite(benchmark::State& state) {
  testing_support::DataFolderSandbox sandbox;
  testing_support::HeadlessGui gui(ImVec2(1240, 740));
  auto renderer = std::make_shared<testing_support::NullRenderer>();
  std::vector<TextureInfo> list;
  for (int i = 0; i < 2000; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "tex_%05d", i);
    list.push_back(testing_support::textureEntry(id, id, "Wood"));
  }
  auto app = testing_support::appWithCatalog(SessionRequest{}, list, renderer);
  for (int i = 0; i < 500; ++i) app->toggleFavourite(list[static_cast<std::size_t>(i * 4)].id);
  for (auto _ : state) app->toggleFavourite("tex_00001");
  state.counters["favourites"] = app->favouriteCount;
}
BENCHMARK(BM_ToggleFavourite)->Unit(benchmark::kMillisecond);

// A service that answers the catalog with a megabyte of error text: the grid and the status line
// show it, wrapped or shortened, every frame.
static void BM_FrameWithHugeServiceText(benchmark::State& state) {
  testing_support::DataFolderSandbox sandbox;
  testing_support::HeadlessGui gui(ImVec2(1240, 740));
  auto renderer = std::make_shared<testing_support::NullRenderer>();
  auto app = testing_support::appWithCatalog(SessionRequest{}, {}, renderer);
  std::string text = "Server error: ";
  while (text.size() < (1u << 20)) text += "lorem ipsum dolor sit amet ";
  app->catalogError = text;
  app->status = {StatusMessage::Kind::failed, {}, text};
  gui.frames(*app, 3);
  for (auto _ : state) gui.frame(*app);
}
BENCHMARK(BM_FrameWithHugeServiceText)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
