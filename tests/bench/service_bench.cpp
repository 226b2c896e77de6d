// Figures for the service client: catalog parse and install, thumbnails over loopback TLS (cold
// and warm cache), SHA-256, one texture download. tests/bench/service_bench.py makes the inputs,
// starts the local service and runs this beside curl and openssl; each group runs only when its
// input is there:
//   --catalog FILE      a catalog document: parse, and install with and without store files
//   --hash-file FILE    the bytes to hash
//   the environment of tools/texture_service/with-service: thumbnails from that service (the
//                       App fetches the service's own catalog, one thumbnail per entry)
//   --download-catalog FILE, with that environment: downloadTexture of the 4K file of the
//                       document's first entry, which the service must serve
//   --download-peak     with --download-catalog: no benchmark; one download in this fresh
//                       process, then one JSON line with its resident memory before and at peak
// Install runs leave their thumbnail workers retrying in the background (one second between
// attempts), so run them with an unreachable service address and apart from the thumbnail runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "explorer/app/app.h"
#include "explorer/service/catalog_document.h"
#include "explorer/service/downloads.h"
#include "explorer/service/http_transport.h"
#include "explorer/service/thumbnail_loader.h"
#include "plugin/file_services.h"
#include "plugin/texture_store.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/null_renderer.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::DataFolderSandbox;
using testing_support::NullRenderer;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User and system CPU of another process (all its threads), or a negative value.
double otherProcessCpuSeconds(long pid) {
  if (pid <= 0) return -1;
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return -1;
  // The command name may hold spaces; the fields counted here start after its ')'.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 0; i < 13 && fields >> field; ++i) {
    if (i >= 11) ticks += std::strtod(field.c_str(), nullptr);  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Inputs {
  std::string catalogText;
  std::string hashBytes;
  TextureInfo download;  // the texture of the download runs
};
Inputs& inputs() {
  static Inputs value;
  return value;
}

std::unique_ptr<App> newApp(const std::shared_ptr<NullRenderer>& renderer) {
  return std::make_unique<App>(SessionRequest{}, NullRenderer::services(renderer));
}

// The App's start-up jobs have ended once it alone holds its shared record; what they handed
// back stays queued for the next drain.
bool waitForStartupJobs(const App& app, double limit) {
  const auto start = Clock::now();
  while (app.shared.use_count() != 1) {
    if (secondsSince(start) > limit) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Runs the head of App::frame (the hand-backs, then the thumbnail uploads they queued) as the
// frame loop would until the catalog is installed and every thumbnail worker has ended, then
// until the last upload is done. Polls far more often than a frame, so the end is seen within a
// millisecond. uiSeconds: the time spent there, which the frames would pay.
bool drainUntilHandedBack(App& app, double limit, double& uiSeconds) {
  const auto start = Clock::now();
  uiSeconds = 0;
  const auto drain = [&] {
    const auto begin = Clock::now();
    app.drainUiTasks();
    app.uploadPendingThumbnails();
    uiSeconds += secondsSince(begin);
  };
  while (secondsSince(start) < limit) {
    drain();
    if (app.catalogLoaded && app.shared.use_count() == 1) {
      do drain();
      while (!app.pendingUploads.empty());
      return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

// ---- catalog

void parseCatalogBench(benchmark::State& state) {
  const std::string& text = inputs().catalogText;
  std::vector<TextureInfo> list;
  for (auto _ : state) {
    list.clear();
    benchmark::DoNotOptimize(parseCatalog(text, list));
  }
  if (list.empty()) state.SkipWithError("the catalog has no valid entry");
  state.counters["entries"] = static_cast<double>(list.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
}

// One entry in 32 has its 1080 file in the store, one in 64 its 4K file as well. The entries'
// digests are set to those of the payloads written, so the header check finds them.
std::vector<TextureInfo> withStoreDigests(std::vector<TextureInfo> list, bool writeFiles, int& files) {
  files = 0;
  for (std::size_t i = 0; i < list.size(); i += 32) {
    for (int quality = 0; quality < (i % 64 == 0 ? 2 : 1); ++quality) {
      const std::string payload = "payload " + list[i].id + std::string(240, static_cast<char>('a' + quality));
      list[i].qualities[static_cast<std::size_t>(quality)].sha256 = vlv::sha256Hex(payload);
      if (writeFiles) {
        // Set-up only: no need for the durable write the program uses.
        const std::string bytes = vlv::buildStoreFile(payload);
        std::ofstream file(vlv::storePath(list[i].id, quality), std::ios::binary);
        if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return {};
      }
      ++files;
    }
  }
  return list;
}

void installCatalogBench(benchmark::State& state) {
  const bool storeFiles = state.range(0) != 0;
  DataFolderSandbox sandbox;
  std::vector<TextureInfo> parsed;
  if (!parseCatalog(inputs().catalogText, parsed) || parsed.empty()) {
    state.SkipWithError("the catalog does not parse");
    return;
  }
  int files = 0;
  const std::vector<TextureInfo> list = withStoreDigests(std::move(parsed), storeFiles, files);
  if (list.empty()) {
    state.SkipWithError("could not write the store files");
    return;
  }
  auto renderer = std::make_shared<NullRenderer>();
  for (auto _ : state) {
    std::unique_ptr<App> app = newApp(renderer);
    if (!waitForStartupJobs(*app, 30)) {
      state.SkipWithError("the App's start-up jobs did not end");
      return;
    }
    std::vector<TextureInfo> copy = list;
    const auto start = Clock::now();
    app->installCatalog(std::move(copy));
    state.SetIterationTime(secondsSince(start));
    if (app->downloaded.size() != (storeFiles ? static_cast<std::size_t>(files) : 0u)) {
      state.SkipWithError("the store check did not find the files written");
      return;
    }
  }
  state.counters["entries"] = static_cast<double>(list.size());
  state.counters["store_files"] = storeFiles ? files : 0;
}

// ---- SHA-256

void sha256Bench(benchmark::State& state) {
  const std::string& bytes = inputs().hashBytes;
  std::string digest;
  for (auto _ : state) {
    digest = vlv::sha256Hex(bytes);
    benchmark::DoNotOptimize(digest.data());
  }
  if (digest.size() != 64) state.SkipWithError("no digest");
  state.SetLabel(digest);  // the driver checks it against openssl's
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// ---- thumbnails

// The local test service: its address, its control API and, when the driver names it, its process.
struct Service {
  std::string base;
  std::string control;
  long pid = 0;

  static std::optional<Service> fromEnvironment() {
    const char* base = std::getenv("VELVRA_SERVICE_URL");
    const char* control = std::getenv("VELVRA_TEST_CONTROL_URL");
    if (base == nullptr || control == nullptr || *base == '\0' || *control == '\0') return std::nullopt;
    Service s{base, control, 0};
    if (const char* pid = std::getenv("VELVRA_BENCH_SERVICE_PID")) s.pid = std::strtol(pid, nullptr, 10);
    return s;
  }

  bool resetLog() const { return httpRequest("POST", control + "/reset", {}, {}, 1 << 20, {}).status == 200; }

  // Thumbnail requests received since the last reset, or -1.
  long thumbnailRequests() const {
    const HttpResponse r = httpRequest("GET", control + "/requests", {}, {}, 1 << 26, {});
    const nlohmann::json log = nlohmann::json::parse(r.body, nullptr, false);
    if (r.status != 200 || !log.is_object() || !log["paths"].is_array()) return -1;
    long n = 0;
    for (const auto& path : log["paths"]) n += path.is_string() && path.get<std::string>().starts_with("/v1/thumbs/");
    return n;
  }
};

Service& service() {
  static Service value;
  return value;
}

// What one timed load cost: wall time, CPU of this process and of the service.
class Load {
 public:
  void finish() {
    elapsed_ = secondsSince(start_);
    cpu_ = processCpuSeconds() - cpu_;
    if (serviceCpu_ >= 0) serviceCpu_ = otherProcessCpuSeconds(service().pid) - serviceCpu_;
  }
  void report(benchmark::State& state, std::size_t thumbnails, long requests) const {
    reportTimes(state);
    state.counters["thumbs_per_s"] = static_cast<double>(thumbnails) / elapsed_;
    state.counters["requests"] = static_cast<double>(requests);
  }
  void reportTimes(benchmark::State& state) const {
    state.SetIterationTime(elapsed_);
    state.counters["client_cpu_s"] = cpu_;
    if (serviceCpu_ >= 0) state.counters["service_cpu_s"] = serviceCpu_;
  }
  double seconds() const { return elapsed_; }

 private:
  Clock::time_point start_ = Clock::now();
  double elapsed_ = 0;
  double cpu_ = processCpuSeconds();
  double serviceCpu_ = otherProcessCpuSeconds(service().pid);
};

// One start of the App: its catalog job fetches the service's catalog (not timed); timed from
// the drain that installs it to the last thumbnail handed back.
void appThumbnailLoad(benchmark::State& state, bool expectRequests) {
  auto renderer = std::make_shared<NullRenderer>();
  std::unique_ptr<App> app = newApp(renderer);
  if (!waitForStartupJobs(*app, 30) || !service().resetLog()) {
    state.SkipWithError("no catalog from the service");
    return;
  }
  Load load;
  double uiSeconds = 0;
  if (!drainUntilHandedBack(*app, 120, uiSeconds)) {
    state.SkipWithError("the thumbnail workers did not end within 120 s");
    return;
  }
  load.finish();
  const long requests = service().thumbnailRequests();
  load.report(state, app->thumbnails.size(), requests);
  state.counters["ui_thread_s"] = uiSeconds;
  const bool allImages = std::all_of(app->thumbnails.begin(), app->thumbnails.end(),
                                     [](const auto& entry) { return entry.second.image != 0; });
  if (app->catalog.empty() || app->thumbnails.size() != app->catalog.size() || !allImages) {
    state.SkipWithError("not every thumbnail was installed");
  } else if (expectRequests ? requests != static_cast<long>(app->catalog.size()) : requests != 0) {
    state.SkipWithError(expectRequests ? "not one request per thumbnail" : "a warm cache still asked the service");
  }
  state.counters["thumbnails"] = static_cast<double>(app->thumbnails.size());
}

void coldThumbnailsBench(benchmark::State& state) {
  for (auto _ : state) {
    DataFolderSandbox sandbox;
    appThumbnailLoad(state, true);
  }
}

void warmThumbnailsBench(benchmark::State& state) {
  DataFolderSandbox sandbox;
  {
    auto renderer = std::make_shared<NullRenderer>();
    std::unique_ptr<App> primer = newApp(renderer);
    double uiSeconds = 0;
    if (!waitForStartupJobs(*primer, 30) || !drainUntilHandedBack(*primer, 120, uiSeconds)) {
      state.SkipWithError("could not fill the thumbnail cache");
      return;
    }
  }
  for (auto _ : state) appThumbnailLoad(state, false);
}

// The same requests the workers make, four threads, bodies dropped: no cache, no decoding, no
// install. What the App adds on top of its transport is the difference to the cold App run.
void transportOnlyBench(benchmark::State& state) {
  std::vector<TextureInfo> list;
  const HttpResponse catalog = httpRequest("GET", service().base + "/v1/catalog", {}, {}, 1 << 22, {});
  if (catalog.status != 200 || !parseCatalog(catalog.body, list) || list.empty()) {
    state.SkipWithError("no catalog from the service");
    return;
  }
  std::vector<std::string> urls;
  for (const TextureInfo& t : list) urls.push_back(service().base + "/v1/thumbs/" + t.id);
  for (auto _ : state) {
    service().resetLog();
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{0};
    Load load;
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
      workers.emplace_back([&] {
        for (std::size_t k = next++; k < urls.size(); k = next++) {
          const HttpResponse r = httpRequest("GET", urls[k], {}, {}, thumbnailCap, {});
          if (r.status != 200 || r.body.empty()) ++failed;
        }
      });
    }
    for (std::thread& w : workers) w.join();
    load.finish();
    load.report(state, urls.size() - failed, service().thumbnailRequests());
    if (failed != 0) state.SkipWithError("some requests failed");
  }
}

// ---- download

// One downloadTexture of the 4K file as the download job calls it: progress published to a
// counter the interface would read, a cancel flag asked while it waits, the digest check and
// the durable store write included.
ServiceResult downloadOnce(std::uint64_t& lastReceived) {
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> cancel{false};
  const ProgressFn progress = [&received](std::uint64_t done, std::uint64_t) {
    received.store(done, std::memory_order_relaxed);
    return true;
  };
  const ServiceResult result = downloadTexture(inputs().download, 1, progress, [&cancel] { return cancel.load(); });
  lastReceived = received.load();
  return result;
}

// What a finished download must have left: every byte reported, the store file in place.
const char* downloadProblem(const ServiceResult& result, std::uint64_t lastReceived) {
  const TextureQuality& q = inputs().download.qualities[1];
  if (!result.ok) return "the download failed";
  if (lastReceived != q.size) return "the progress did not reach the catalog size";
  std::error_code ec;
  const auto size = std::filesystem::file_size(vlv::storePath(inputs().download.id, 1), ec);
  if (ec || size != vlv::storeHeaderSize + q.size || !vlv::isStored(inputs().download.id, 1, q.sha256)) {
    return "the store file is not what was downloaded";
  }
  return nullptr;
}

// The catalog job has built the transport's trust store before any download starts; a small
// request does the same here, so only the download itself is measured.
bool warmTransport() {
  return httpRequest("GET", service().base + "/v1/catalog", {}, {}, 1 << 26, {}).status == 200;
}

void downloadBench(benchmark::State& state) {
  if (!warmTransport()) {
    state.SkipWithError("the service does not answer");
    return;
  }
  const std::uint64_t bytes = inputs().download.qualities[1].size;
  for (auto _ : state) {
    DataFolderSandbox sandbox;
    std::uint64_t lastReceived = 0;
    Load load;
    const ServiceResult result = downloadOnce(lastReceived);
    load.finish();
    if (const char* problem = downloadProblem(result, lastReceived)) {
      state.SkipWithError(problem);
      return;
    }
    load.reportTimes(state);
    state.counters["mb_s"] = static_cast<double>(bytes) / load.seconds() / 1e6;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// A field of /proc/self/status in KiB, or -1.
long statusKib(std::string_view field) {
  std::ifstream file("/proc/self/status");
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

int downloadPeak() {
  DataFolderSandbox sandbox;
  if (!warmTransport()) {
    std::fprintf(stderr, "service_bench: the service does not answer\n");
    return 1;
  }
  const long baseline = statusKib("VmRSS");
  std::uint64_t lastReceived = 0;
  const ServiceResult result = downloadOnce(lastReceived);
  const long peak = statusKib("VmHWM");
  if (const char* problem = downloadProblem(result, lastReceived)) {
    std::fprintf(stderr, "service_bench: %s (%s)\n", problem, result.code.c_str());
    return 1;
  }
  std::printf("{\"baseline_rss_kib\": %ld, \"peak_kib\": %ld, \"bytes\": %" PRIu64 "}\n", baseline, peak,
              inputs().download.qualities[1].size);
  return 0;
}

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr,
               "service_bench: %s\nusage: service_bench [--catalog FILE] [--hash-file FILE] [--download-catalog FILE "
               "[--download-peak]] [benchmark flags]\n",
               problem);
  std::exit(64);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string catalogFile;
  std::string hashFile;
  std::string downloadCatalog;
  bool peakOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--catalog" || arg == "--hash-file" || arg == "--download-catalog") && i + 1 < argc) {
      (arg == "--catalog" ? catalogFile : arg == "--hash-file" ? hashFile : downloadCatalog) = argv[++i];
    } else if (arg == "--download-peak") {
      peakOnly = true;
    } else {
      usage("unknown argument");
    }
  }

  bool any = false;
  if (!hashFile.empty()) {
    auto bytes = vlv::readFileCapped(hashFile, std::size_t{1} << 30);
    if (!bytes) usage("cannot read the hash file");
    inputs().hashBytes = std::move(*bytes);
    benchmark::RegisterBenchmark("sha256/hex", sha256Bench)->Unit(benchmark::kMillisecond);
    any = true;
  }
  if (!catalogFile.empty()) {
    auto text = vlv::readFileCapped(catalogFile, std::size_t{1} << 26);
    if (!text) usage("cannot read the catalog");
    inputs().catalogText = std::move(*text);
    benchmark::RegisterBenchmark("catalog/parse", parseCatalogBench)->Unit(benchmark::kMillisecond);
    // A handful of installs: each leaves four workers behind for the rest of the process.
    benchmark::RegisterBenchmark("catalog/install", installCatalogBench)
        ->ArgName("with_store_files")
        ->Arg(0)
        ->Arg(1)
        ->Iterations(4)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    any = true;
  }
  const std::optional<Service> found = Service::fromEnvironment();
  if (!downloadCatalog.empty()) {
    auto text = vlv::readFileCapped(downloadCatalog, std::size_t{1} << 26);
    std::vector<TextureInfo> list;
    if (!text || !parseCatalog(*text, list) || list.empty()) usage("cannot read the download catalog");
    if (!found) usage("--download-catalog needs the service's environment");
    inputs().download = list.front();
    service() = *found;
  }
  if (peakOnly) {
    if (downloadCatalog.empty()) usage("--download-peak needs --download-catalog");
    const int code = downloadPeak();
    DataFolderSandbox::removeProcessFolder();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  if (found) {
    service() = *found;
    using Fn = void (*)(benchmark::State&);
    const std::pair<const char*, Fn> loads[] = {{"thumbnails/cold_app", coldThumbnailsBench},
                                               {"thumbnails/warm_app", warmThumbnailsBench},
                                               {"thumbnails/cold_transport_only", transportOnlyBench}};
    for (const auto& [name, fn] : loads) {
      benchmark::RegisterBenchmark(name, fn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    if (!downloadCatalog.empty()) {
      benchmark::RegisterBenchmark("download/texture_4k", downloadBench)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    any = true;
  }
  if (!any) {
    std::printf("service_bench: nothing to measure without inputs; tests/bench/service_bench.py runs it\n");
    return 0;
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Like the program, no exit handlers under the workers still inside the network code.
  DataFolderSandbox::removeProcessFolder();
  std::fflush(nullptr);
  std::_Exit(0);
}
