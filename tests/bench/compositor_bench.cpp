// The preview composite, side by side: the reference (compositeReference then toDisplayPixels,
// one thread) and compositeDisplay with all the pool's threads, with 2 (the smallest machine) and
// with 1, for a 1920 x 1080 and a 2048 x 2048 frame under a 640 x 360 thumbnail (placed upright,
// or rotated, there with the AVX2 and the SSE2 kernels side by side); and a plain copy
// of a picture's display bytes as the memory-traffic floor. Every fast run is checked against the
// reference's bytes once; a difference is reported as an error.
//
// The pool has as many threads as the machine has cores, or VELVRA_WORKERS when set. With
// --benchmark_repetitions=N each figure also gets a "min" line, the steadiest on a busy machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "plugin/compositor.h"
#include "plugin/compositor_detail.h"
#include "plugin/texture.h"
#include "plugin/worker_pool.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Smooth areas with some noise, like a photograph more than like static.
Bytes picture(std::int32_t width, std::int32_t height, unsigned seed) {
  std::mt19937 random(seed);
  Bytes rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
      const int noise = static_cast<int>(random() % 24);
      p[0] = static_cast<std::uint8_t>(std::min(255, (x * 255) / width + noise / 2));
      p[1] = static_cast<std::uint8_t>(std::min(255, (y * 255) / height + noise / 3));
      p[2] = static_cast<std::uint8_t>(std::min(255, ((x + y) * 127) / (width + height) + noise));
    }
  }
  return rgb;
}

struct Frame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  Bytes rgb;
  std::vector<float> rgba;
  vlv::FrameView view(bool bytes) const { return {width, height, rgba.data(), bytes ? rgb.data() : nullptr}; }
};

const Frame& frame(int size) {
  static std::map<int, Frame> frames;
  auto it = frames.find(size);
  if (it == frames.end()) {
    Frame f;
    f.width = size == 0 ? 1920 : 2048;
    f.height = size == 0 ? 1080 : 2048;
    f.rgb = picture(f.width, f.height, 1);
    f.rgba.assign(f.rgb.size() / 3 * 4, 1.0f);
    for (std::size_t i = 0; i < f.rgb.size() / 3; ++i) {
      for (std::size_t k = 0; k < 3; ++k) f.rgba[4 * i + k] = static_cast<float>(f.rgb[3 * i + k]) / 255.0f;
    }
    it = frames.emplace(size, std::move(f)).first;
  }
  return it->second;
}

const Bytes& thumbnail() {
  static const Bytes rgb = picture(640, 360, 2);
  return rgb;
}

enum Scene { plain = 0, rotated = 1, everything = 2 };

std::vector<vlv::PreviewLayer> layers(int mode, int size, int scene) {
  vlv::EffectParams p;  // the effect's defaults: Fill, opacity 0.8
  p.blend = mode;
  if (scene != plain) p.rotation = 17.0f;
  if (scene == everything) {
    p.protectShadows = 0.1f;
    p.protectHighlights = 0.1f;
    p.saturation = 1.2f;
    p.tintAmount = 0.3f;
    p.tint = {1.0f, 0.8f, 0.6f};
    p.contrast = 0.2f;
    p.tile = true;
    p.scale = 0.6f;
  }
  const Frame& f = frame(size);
  return {vlv::prepareLayer({640, 360, thumbnail().data()}, p, f.width, f.height)};
}

const char* modeName(int mode) {
  switch (mode) {
    case 0: return "Normal";
    case 2: return "Screen";
    case 3: return "Overlay";
    default: return "Soft Light";
  }
}

std::string label(int mode, int size, int scene) {
  std::string text = std::string(size == 0 ? "1920x1080 " : "2048x2048 ") + modeName(mode);
  if (scene == rotated) text += ", rotated";
  if (scene == everything) text += ", rotated, tiled, protection, saturation, tint";
  return text;
}

Bytes referenceBytes(const std::vector<vlv::PreviewLayer>& l, const Frame& f) {
  std::vector<float> out;
  vlv::compositeReference(l, f.view(false), out);
  return vlv::toDisplayPixels(out, f.width, f.height);
}

void setPixels(benchmark::State& state, const Frame& f) {
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(f.width) * f.height * 1e-6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// Arguments: mode, size (0 1080p, 1 2048 x 2048), scene.
void Reference(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const int size = static_cast<int>(state.range(1));
  const int scene = static_cast<int>(state.range(2));
  const Frame& f = frame(size);
  const auto l = layers(mode, size, scene);
  for (auto _ : state) benchmark::DoNotOptimize(referenceBytes(l, f));
  state.SetLabel(label(mode, size, scene));
  setPixels(state, f);
}

// Arguments: mode, size, scene, threads (0: all the pool's), frame read as bytes (1) or floats (0),
// AVX2 kernels where the processor has them (1) or the SSE2 ones (0).
void Fast(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const int size = static_cast<int>(state.range(1));
  const int scene = static_cast<int>(state.range(2));
  const int threads = static_cast<int>(state.range(3));
  const bool bytes = state.range(4) != 0;
  const bool wide = vlv::compositor_detail::allowWideKernels(state.range(5) != 0);
  const Frame& f = frame(size);
  const auto l = layers(mode, size, scene);
  vlv::setParallelLimit(threads);
  Bytes rgba;
  vlv::compositeDisplay(l, f.view(bytes), rgba);
  static std::map<std::string, bool> checked;
  const std::string name = label(mode, size, scene);
  if (!checked[name + (wide ? "+" : "")]) {
    checked[name + (wide ? "+" : "")] = true;
    if (rgba != referenceBytes(l, f)) state.SkipWithError("the fast path's bytes differ from the reference's");
  }
  for (auto _ : state) {
    vlv::compositeDisplay(l, f.view(bytes), rgba);
    benchmark::DoNotOptimize(rgba.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(name + ", " + std::to_string(vlv::parallelThreads()) + " threads" + (wide ? ", AVX2" : ", SSE2") +
                 (bytes ? "" : ", frame floats"));
  setPixels(state, f);
  vlv::setParallelLimit(0);
  vlv::compositor_detail::allowWideKernels(true);
}

// The memory-traffic floor: the display bytes of one picture copied once, on one thread or
// split by rows over the pool as the composite is. Arguments: size, threads (0: all).
void CopyFloor(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const Frame& f = frame(size);
  const std::size_t rowBytes = static_cast<std::size_t>(f.width) * 4;
  const Bytes source(rowBytes * static_cast<std::size_t>(f.height), 7);
  Bytes target(source.size());
  vlv::setParallelLimit(static_cast<int>(state.range(1)));
  const int rowsPerTask = std::max(1, 32768 / f.width);
  const int tasks = (f.height + rowsPerTask - 1) / rowsPerTask;
  auto task = [&](int index) {
    const std::size_t first = static_cast<std::size_t>(index) * static_cast<std::size_t>(rowsPerTask) * rowBytes;
    const std::size_t count = std::min(source.size() - first, static_cast<std::size_t>(rowsPerTask) * rowBytes);
    std::memcpy(target.data() + first, source.data() + first, count);
  };
  for (auto _ : state) {
    vlv::runParallel(tasks, task);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(size == 0 ? "1920x1080" : "2048x2048") + " display bytes, " +
                 std::to_string(vlv::parallelThreads()) + " threads");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source.size()));
  vlv::setParallelLimit(0);
}

void fastArguments(benchmark::internal::Benchmark* b) {
  for (const int size : {0, 1}) {
    for (const int mode : {0, 2, 3, 4}) {
      for (const int threads : {0, 2, 1}) b->Args({mode, size, plain, threads, 1, 1});
    }
    for (const int mode : {0, 4}) {
      for (const int threads : {0, 2}) b->Args({mode, size, plain, threads, 1, 0});
    }
    b->Args({0, size, plain, 0, 0, 1});
    // Rotated, each kernel width side by side.
    for (const int scene : {rotated, everything}) {
      for (const int threads : {0, 2}) {
        for (const int wide : {1, 0}) b->Args({0, size, scene, threads, 1, wide});
      }
    }
    for (const int threads : {0, 2}) {
      for (const int wide : {1, 0}) b->Args({4, size, rotated, threads, 1, wide});
    }
  }
}

// On a shared machine the fastest of several repetitions is the steadiest figure.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void referenceArguments(benchmark::internal::Benchmark* b) {
  for (const int size : {0, 1}) {
    for (const int mode : {0, 2, 3, 4}) b->Args({mode, size, plain});
    b->Args({0, size, rotated});
    b->Args({0, size, everything});
  }
}

BENCHMARK(Reference)->Apply(referenceArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)
    ->ComputeStatistics("min", fastest);
BENCHMARK(Fast)->Apply(fastArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)
    ->ComputeStatistics("min", fastest);
BENCHMARK(CopyFloor)->Args({0, 1})->Args({0, 2})->Args({0, 0})->Args({1, 1})->Args({1, 2})->Args({1, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
