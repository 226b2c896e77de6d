// The filter behind the grid over a large catalog: App::refreshVisible beside the plain form of
// the same rule (one haystack string built per entry), which stays here as the reference. Both
// run on the same catalog and queries; a run whose two lists differ is reported as an error.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "explorer/app/app.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/null_renderer.h"

namespace {

using testing_support::NullRenderer;

// ---- the reference: the rule written out plainly

void lowerAscii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

void plainRefreshVisible(const App& app, std::vector<std::int32_t>& visible) {
  visible.clear();
  std::string query(app.searchText.data(), strnlen(app.searchText.data(), app.searchText.size()));
  lowerAscii(query);
  std::string haystack;
  for (std::size_t i = 0; i < app.catalog.size(); ++i) {
    const TextureInfo& t = app.catalog[i];
    if (app.selectedCategory != "*" && t.category != app.selectedCategory) continue;
    if (app.downloadedOnly && !app.isDownloaded(t.id, 0) && !app.isDownloaded(t.id, 1)) continue;
    if (!query.empty()) {
      haystack = t.name + " " + t.id + " " + t.category;
      for (const std::string& tag : t.tags) haystack += " " + tag;
      lowerAscii(haystack);
      if (haystack.find(query) == std::string::npos) continue;
    }
    visible.push_back(static_cast<std::int32_t>(i));
  }
}

// ---- the catalog: 20,000 entries of the fixture service's kind, about 100 bytes of haystack each

struct Kind {
  const char* category;
  const char* prefix;
  std::vector<const char*> names;
  std::vector<const char*> tags;
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> list = {
      {"Wood", "wood", {"Roble ahumado", "Walnut Veneer", "Pino nudoso", "Weathered Teak"},
       {"wood", "madera", "natural", "warm", "interior"}},
      {"Concrete", "concrete", {"Concrete Slab", "Hormig\xc3\xb3n visto", "Poured Floor"},
       {"concrete", "hormigon", "urban", "grey", "brutalist"}},
      {"Metal", "metal", {"Brushed Steel", "Acero cepillado", "Titanium Satin"}, {"metal", "steel", "cold", "industrial"}},
      {"Film", "film", {"Film Grain 35mm", "Grano 16mm", "Super 8 Dust", "Emulsion Fine"},
       {"film", "grain", "grano", "analog", "texture"}},
      {"Light leaks", "light", {"Light Leak Amber", "Fuga de luz roja", "Sunset Burn"}, {"light", "luz", "leak", "warm"}},
      {"Dust & Scratches", "dust", {"Dust Overlay Heavy", "Polvo y rayas", "Scratched Print"},
       {"dust", "polvo", "scratches", "vintage", "overlay"}},
      {"", "misc", {"Untitled Texture", "Textura sin nombre"}, {"misc"}},
  };
  return list;
}

std::vector<TextureInfo> largeCatalog(std::size_t count, std::size_t& haystackBytes) {
  std::vector<TextureInfo> list;
  haystackBytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Kind& k = kinds()[i % kinds().size()];
    TextureInfo t;
    t.id = std::string(k.prefix) + "_" + std::to_string(100000 + i);
    t.name = std::string(k.names[(i / kinds().size()) % k.names.size()]) + " " + std::to_string(i / 40 + 1);
    t.category = k.category;
    t.tags.assign(k.tags.begin(), k.tags.end());
    t.tags.emplace_back("velvra collection 2024");
    if (i % 2 == 0) t.tags.emplace_back("Colourist Pick");
    for (int q = 0; q < 2; ++q) t.qualities[static_cast<std::size_t>(q)].sha256 = std::string(64, 'a');
    haystackBytes += t.name.size() + 1 + t.id.size() + 1 + t.category.size();
    for (const std::string& tag : t.tags) haystackBytes += 1 + tag.size();
    list.push_back(std::move(t));
  }
  return list;
}

struct Fixture {
  testing_support::DataFolderSandbox sandbox;
  std::shared_ptr<NullRenderer> renderer = std::make_shared<NullRenderer>();
  std::unique_ptr<App> app = std::make_unique<App>(SessionRequest{}, NullRenderer::services(renderer));
  std::size_t haystackBytes = 0;

  Fixture() {
    // Installed, as the program does, so whatever the install prepares for the filter is there.
    // Its thumbnail workers fail against the closed service address and only wait in between.
    app->installCatalog(largeCatalog(20'000, haystackBytes));
    // One texture in 16 stored at 4K only, for the downloaded-only runs.
    for (std::size_t i = 0; i < app->catalog.size(); i += 16) app->downloaded.emplace(app->catalog[i].id, 1);
  }
};

Fixture& fixture() {
  static Fixture* value = new Fixture();  // lives as long as the workers it started
  return *value;
}

struct Filter {
  const char* query;
  const char* category;
  bool downloadedOnly;
};

// 0: two words across name and number, matching about a seventh; 1: two words that never meet
// (every haystack scanned to its end); 2: one common letter; 3: empty query; 4: a tag with a
// category and downloaded-only.
constexpr Filter filters[] = {{"GRAIN 35", "*", false},
                              {"dust film", "*", false},
                              {"e", "*", false},
                              {"", "*", false},
                              {"warm", "Wood", true}};

void setFilter(App& app, const Filter& f) {
  app.searchText.fill('\0');
  std::strncpy(app.searchText.data(), f.query, app.searchText.size() - 1);
  app.selectedCategory = f.category;
  app.downloadedOnly = f.downloadedOnly;
}

void report(benchmark::State& state, const App& app, std::size_t visible) {
  state.counters["entries"] = static_cast<double>(app.catalog.size());
  state.counters["visible"] = static_cast<double>(visible);
  state.counters["haystack_mb"] = static_cast<double>(fixture().haystackBytes) / 1e6;
  state.SetLabel(filters[state.range(0)].query);
}

void plainBench(benchmark::State& state) {
  App& app = *fixture().app;
  setFilter(app, filters[state.range(0)]);
  std::vector<std::int32_t> visible;
  for (auto _ : state) {
    plainRefreshVisible(app, visible);
    benchmark::DoNotOptimize(visible.data());
  }
  report(state, app, visible.size());
}

void appBench(benchmark::State& state) {
  App& app = *fixture().app;
  setFilter(app, filters[state.range(0)]);
  std::vector<std::int32_t> expected;
  plainRefreshVisible(app, expected);
  for (auto _ : state) {
    app.refreshVisible();
    benchmark::DoNotOptimize(app.visibleIndices.data());
  }
  if (app.visibleIndices != expected) state.SkipWithError("refreshVisible differs from the plain rule");
  report(state, app, app.visibleIndices.size());
}

}  // namespace

int main(int argc, char** argv) {
  // The App's catalog job and the workers only ever meet a closed port.
  ::setenv("VELVRA_SERVICE_URL", "https://127.0.0.1:1", 1);
  benchmark::Initialize(&argc, argv);
  for (int i = 0; i < static_cast<int>(std::size(filters)); ++i) {
    benchmark::RegisterBenchmark("refreshVisible/plain", plainBench)->Arg(i)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("refreshVisible/app", appBench)->Arg(i)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  testing_support::DataFolderSandbox::removeProcessFolder();
  std::fflush(nullptr);
  std::_Exit(0);  // the thumbnail workers are still waiting between their attempts
}
