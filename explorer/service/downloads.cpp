// The download queue, the download job and its completion, and the Apply decision.
#include "explorer/service/downloads.h"

#include <memory>

#include "explorer/app/app.h"
#include "plugin/file_services.h"
#include "plugin/os.h"
#include "plugin/service_url.h"
#include "plugin/texture_store.h"

ServiceResult downloadTexture(const TextureInfo& info, int quality, const ProgressFn& progress,
                              const StopFn& stop) {
  const TextureQuality& q = info.qualities[quality == 1 ? 1 : 0];
  bool cancelled = false;
  // The catalog size is the figure shown, whatever Content-Length the server sends.
  const ProgressFn wrapped = [&](std::uint64_t received, std::uint64_t) {
    if (progress && !progress(received, q.size)) {
      cancelled = true;
      return false;
    }
    return true;
  };
  const StopFn stopped = [&] {
    if (stop && stop()) cancelled = true;
    return cancelled;
  };
  const std::string url =
      vlv::serviceBaseUrl() + "/v1/textures/" + info.id + (quality == 1 ? "/4k" : "/1080");
  const HttpResponse response = httpRequest("GET", url, {}, {}, q.size + 4096, wrapped,
                                            stop ? stopped : StopFn{}, downloadLimits);
  if (cancelled) return {false, std::string(errorCode::cancelled)};
  if (response.status != 200) return resultFromResponse(response);

  // A digest that cannot be computed matches nothing, as an empty text would not.
  std::uint8_t digest[32];
  if (!vlv::os::sha256(response.body.data(), response.body.size(), digest) ||
      vlv::hexLower(digest, sizeof digest) != q.sha256) {
    return {false, std::string(errorCode::badData)};
  }
  const std::filesystem::path target = vlv::storePath(info.id, quality);
  // The header takes the digest just checked, and goes out ahead of the body: no second pass
  // over up to 64 MiB, no joined copy of it. An empty path must not pass as stored.
  if (target.empty() || !vlv::writeFileAtomic(target, {vlv::storeFileHeader(digest), response.body})) {
    return {false, std::string(errorCode::disk)};
  }
  return {true, {}};
}

int App::chosenQuality(std::string_view id) const {
  const auto it = qualityChoice.find(id);
  return it != qualityChoice.end() ? it->second : session.quality;
}

void App::enqueueDownload(std::string_view id, int quality, bool applyWhenDone) {
  for (DownloadRequest& waiting : downloadQueue) {
    if (waiting.id == id && waiting.quality == quality) {
      waiting.applyWhenDone = waiting.applyWhenDone || applyWhenDone;
      return;
    }
  }
  DownloadRequest request{std::string(id), quality, applyWhenDone};
  if (applyWhenDone && downloadRunning) {
    downloadQueue.insert(downloadQueue.begin() + 1, std::move(request));
  } else {
    downloadQueue.push_back(std::move(request));
  }
  if (!downloadRunning) startNextDownload();
}

void App::startNextDownload() {
  while (!downloadQueue.empty() && !findTexture(downloadQueue.front().id)) downloadQueue.pop_front();
  downloadRunning = !downloadQueue.empty();
  if (!downloadRunning) return;

  const int quality = downloadQueue.front().quality;
  auto info = std::make_shared<const TextureInfo>(*findTexture(downloadQueue.front().id));
  shared->downloadDone = 0;
  shared->downloadTotal = info->qualities[quality == 1 ? 1 : 0].size;
  shared->downloadCancel = false;

  runJob([this, info, quality, counters = shared] {
    const ProgressFn progress = [&counters](std::uint64_t received, std::uint64_t) {
      counters->downloadDone = received;
      return !counters->downloadCancel;
    };
    // Asked while no chunk comes, so that a cancel ends a stalled transfer too.
    const StopFn stop = [&counters] { return counters->downloadCancel.load(); };
    const ServiceResult result = downloadTexture(*info, quality, progress, stop);
    return UiTask([this, info, quality, result] { completeDownload(*info, quality, result); });
  });
}

void App::completeDownload(const TextureInfo& info, int quality, const ServiceResult& result) {
  bool applyWhenDone = false;
  if (!downloadQueue.empty()) {
    applyWhenDone = downloadQueue.front().applyWhenDone;
    downloadQueue.pop_front();
  }
  status = {};

  if (result.ok) {
    downloaded.emplace(info.id, quality);
    if (downloadedOnly) refreshVisible();
    if (applyWhenDone) {
      // One result per run: a session an earlier result has ended keeps that one.
      if (!done) writeResult(info.id, quality);
    } else {
      status = {StatusMessage::Kind::downloaded, info.name, {}};
    }
  } else if (result.code != errorCode::cancelled) {
    status = {StatusMessage::Kind::failed, info.name, result.code};
    if (result.code == errorCode::network || result.code == errorCode::disk) downloadQueue.clear();
  }
  if (done) {
    // The session is over: a further download would only be cut off with the process, and the
    // last frame must not show a waiting request as running.
    downloadQueue.clear();
    downloadRunning = false;
    return;
  }
  startNextDownload();
}

void App::requestApply() {
  if (done) return;  // the session has ended; the frame in progress is its last
  if (session.sessionFolder.empty()) return;
  const TextureInfo* info = shownSelection();
  // What the filters hide is not applied: Enter picks the first card shown, a second one applies it.
  if (!info) {
    selectFirstShown();
    return;
  }
  const int quality = chosenQuality(info->id);
  if (isDownloaded(info->id, quality)) {
    writeResult(info->id, quality);
  } else if (catalogOffline) {
    status = {StatusMessage::Kind::offlineNotDownloaded, {}, {}};
  } else {
    enqueueDownload(info->id, quality, true);
  }
}
