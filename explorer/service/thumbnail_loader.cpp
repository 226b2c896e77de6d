#include "thumbnail_loader.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "explorer/app/app.h"
#include "explorer/preview/thumbnails.h"
#include "explorer/service/http_transport.h"
#include "plugin/data_folder.h"
#include "plugin/file_services.h"
#include "plugin/os.h"
#include "plugin/service_url.h"
#include "plugin/texture.h"

std::filesystem::path thumbsFolder() { return vlv::dataFolder() / "thumbs"; }

std::filesystem::path thumbnailCachePath(const TextureInfo& info) {
  return thumbsFolder() / (info.id + "_" + info.qualities[1].sha256.substr(0, 12) + ".jpg");
}

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Many workers wait on the network at once, but no more than four decode at once: decoding is
// the workers' only real work for the processor, which the window's thread needs too.
// (A mutex and a condition: std::counting_semaphore of the mingw-w64 build hangs under Wine.)
class Decoders {
 public:
  void acquire() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  void release() {
    {
      const std::lock_guard lock(mutex_);
      ++free_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int free_ = 4;
};
Decoders decoders;

bool decode(const std::uint8_t* bytes, std::size_t size, vlv::Texture& picture) {
  decoders.acquire();
  const bool ok = vlv::decodeJpegWithin(bytes, size, vlv::thumbnailSide, picture);
  decoders.release();
  return ok;
}

bool decode(const std::string& bytes, vlv::Texture& picture) {
  return decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), picture);
}

}  // namespace

ThumbnailOutcome fetchThumbnail(const TextureInfo& info, vlv::Texture& picture, std::string* uncached) {
  // The digest names the cache file; anything but hexadecimal could leave the folder.
  for (char c : info.qualities[1].sha256) {
    if (!isHexDigit(c)) return ThumbnailOutcome::unavailable;
  }
  const std::filesystem::path cached = thumbnailCachePath(info);
  if (auto bytes = vlv::readFileCapped(cached, thumbnailCap); bytes && !bytes->empty()) {
    if (decode(*bytes, picture)) return ThumbnailOutcome::picture;
    // Kept, it would stand in for the thumbnail until the texture changes.
    std::error_code ignored;
    std::filesystem::remove(cached, ignored);
  }

  HttpResponse response =
      httpRequest("GET", vlv::serviceBaseUrl() + "/v1/thumbs/" + info.id, {}, {}, thumbnailCap, {}, {}, thumbnailLimits);
  if (response.status != 200) return ThumbnailOutcome::unavailable;
  if (!decode(response.body, picture)) return ThumbnailOutcome::notAPicture;
  // Made only when there is something to keep: a lookup that fails changes nothing on disk.
  std::error_code ignored;
  std::filesystem::create_directories(cached.parent_path(), ignored);
  if (!vlv::writeFileAtomic(cached, response.body, vlv::WriteSync::cache) && uncached) *uncached = std::move(response.body);
  return ThumbnailOutcome::picture;
}

// What the workers share: a sweep through the whole catalog, which fills the disk cache, and in
// front of it the pictures the grid wants now. Their copy of the catalog holds only what a
// thumbnail needs, the id and the 4K digest: it is made on the UI thread, for every entry.
struct ThumbnailRun {
  std::vector<TextureInfo> catalog;
  std::mutex mutex;  // guards what follows
  std::size_t nextIndex = 0;          // of the sweep
  std::vector<std::uint8_t> started;  // a first load of the position has begun
  std::deque<ThumbnailRequest> wanted;
  int workers = 0;  // running; a worker ends when there is nothing left to do
};

namespace {

// Workers, each with one thumbnail in flight: over HTTP/2 one connection carries a screen's worth
// and more at once; over HTTP/1.1 each needs a connection, and six is what a server expects of
// one client.
int workerCount() { return httpMultiplexes() ? 32 : 6; }

bool loadInto(const TextureInfo& info, vlv::Texture& texture, std::string& uncached) {
  ThumbnailOutcome outcome = fetchThumbnail(info, texture, &uncached);
  // Only a fetch that got nothing is tried again; bytes that do not decode would not decode now.
  if (outcome == ThumbnailOutcome::unavailable) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    outcome = fetchThumbnail(info, texture, &uncached);
  }
  return outcome == ThumbnailOutcome::picture;
}

// The next load, or false when there is none and the worker ends. Under the run's lock.
bool nextLoad(ThumbnailRun& run, ThumbnailRequest& request) {
  while (!run.wanted.empty()) {
    request = std::move(run.wanted.front());
    run.wanted.pop_front();
    // A first load the sweep has begun hands its picture back there.
    if (!request.reload && run.started[request.position] != 0) continue;
    run.started[request.position] = 1;
    return true;
  }
  while (run.nextIndex < run.catalog.size()) {
    const std::size_t position = run.nextIndex++;
    if (run.started[position] != 0) continue;
    run.started[position] = 1;
    request = ThumbnailRequest{position, false, {}};
    return true;
  }
  --run.workers;
  return false;
}

void thumbnailWorker(App* app, const std::shared_ptr<ThumbnailRun>& run, const std::shared_ptr<App::Shared>& shared) {
  for (;;) {
    ThumbnailRequest request;
    {
      std::lock_guard lock(run->mutex);
      if (!nextLoad(*run, request)) return;
    }
    const TextureInfo& info = run->catalog[request.position];
    auto texture = std::make_shared<vlv::Texture>();
    std::shared_ptr<const std::string> jpeg = request.jpeg;
    bool ok = false;
    if (jpeg) {
      ok = decode(*jpeg, *texture);
    } else {
      std::string uncached;
      ok = loadInto(info, *texture, uncached);
      if (!uncached.empty()) jpeg = std::make_shared<const std::string>(std::move(uncached));
    }
    UiTask handBack = thumbnailHandBack(*app, info.id, std::move(texture), ok, std::move(jpeg));
    if (!ok) {
      // A failure of a run that a newer catalog has ended says nothing of the new run's chances.
      handBack = [app, run, id = info.id, handBack = std::move(handBack)] {
        if (app->thumbnailRun == run) {
          handBack();
        } else {
          app->thumbnailsInFlight.erase(id);
        }
      };
    }
    postUiTask(*shared, std::move(handBack));
  }
}

// Starts workers until there are as many as the queue can use; under the run's lock.
void startWorkers(App& app, const std::shared_ptr<ThumbnailRun>& run, int wanted) {
  while (run->workers < std::min(wanted, workerCount())) {
    ++run->workers;
    std::shared_ptr<App::Shared> shared = app.shared;
    if (!vlv::os::startDetachedThread([app = &app, run, shared] { thumbnailWorker(app, run, shared); })) {
      --run->workers;
      return;  // the workers that did start share the work between them
    }
  }
}

}  // namespace

void App::startThumbnailWorkers() {
  auto run = std::make_shared<ThumbnailRun>();
  run->catalog.resize(catalog.size());
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    run->catalog[i].id = catalog[i].id;
    run->catalog[i].qualities[1].sha256 = catalog[i].qualities[1].sha256;
  }
  run->started.assign(catalog.size(), 0);
  thumbnailRun = run;
  std::lock_guard lock(run->mutex);
  startWorkers(*this, run, workerCount());
}

void App::endThumbnailRun() {
  if (!thumbnailRun) return;
  ThumbnailRun& run = *thumbnailRun;
  std::lock_guard lock(run.mutex);
  for (const ThumbnailRequest& old : run.wanted) thumbnailsInFlight.erase(run.catalog[old.position].id);
  run.wanted.clear();
  run.nextIndex = run.catalog.size();
}

void App::requestThumbnails(const std::vector<ThumbnailRequest>& wanted) {
  if (!thumbnailRun) return;
  ThumbnailRun& run = *thumbnailRun;
  std::lock_guard lock(run.mutex);
  if (wanted.empty() && run.wanted.empty()) return;
  // What no worker has taken is no longer in flight; what the grid wants now goes in its place.
  for (const ThumbnailRequest& old : run.wanted) thumbnailsInFlight.erase(catalog[old.position].id);
  run.wanted.clear();
  for (const ThumbnailRequest& request : wanted) {
    if (request.position >= run.catalog.size()) continue;
    if (!thumbnailsInFlight.insert(catalog[request.position].id).second) continue;
    run.wanted.push_back(request);
  }
  startWorkers(*this, thumbnailRun, static_cast<int>(run.wanted.size()));
}
