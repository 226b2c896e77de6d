/*
 * A waiting download; enqueueDownload merges requests with equal id and quality.
 */
#pragma once

#include <string>

struct DownloadRequest {
  std::string id;
  int quality = 0;  // 0 = 1080, 1 = 4K
  bool applyWhenDone = false;
};
