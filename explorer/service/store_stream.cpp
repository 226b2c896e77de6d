#include "explorer/service/store_stream.h"

#include <system_error>
#include <utility>

namespace {

// How much of the body may wait for the disk: enough to ride out a slow write (more measured no
// faster), little enough that a texture is never held in memory.
constexpr std::uint64_t kMaxQueuedBytes = 4 << 20;

}  // namespace

StoreStream::~StoreStream() { stop(true); }

bool StoreStream::open(const std::filesystem::path& target, std::size_t headerSize) {
  stop(true);
  hash_ = vlv::Sha256();
  pieces_.clear();
  queuedBytes_ = 0;
  failed_ = false;
  headerSize_ = headerSize;
  open_ = file_.open(target) && file_.write(std::string(headerSize, '\0'));
  if (!open_) return false;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Without a thread of its own every piece is written as it is handed over.
  }
  return true;
}

bool StoreStream::push(std::string_view piece) {
  if (!open_) return false;
  if (!thread_.joinable()) {
    hash_.update(piece);
    failed_ = failed_ || !file_.write(piece);
    return !failed_;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failed_ || queuedBytes_ < kMaxQueuedBytes; });
  if (failed_) return false;
  pieces_.emplace_back(piece);
  queuedBytes_ += piece.size();
  lock.unlock();
  changed_.notify_all();
  return true;
}

void StoreStream::run() {
  for (;;) {
    std::deque<std::string> batch;
    bool failed = false;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !pieces_.empty() || closing_; });
      if (pieces_.empty()) return;
      batch.swap(pieces_);
      failed = failed_;
    }
    std::uint64_t bytes = 0;
    for (const std::string& piece : batch) {
      bytes += piece.size();
      if (failed) continue;
      hash_.update(piece);
      failed = !file_.write(piece);
    }

    {
      const std::lock_guard lock(mutex_);
      queuedBytes_ -= bytes;
      failed_ = failed_ || failed;
    }
    changed_.notify_all();
  }
}

void StoreStream::stop(bool abandon) {
  if (thread_.joinable()) {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
      // What is still queued for a file about to be thrown away need not be written.
      if (abandon) failed_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  closing_ = false;
}

bool StoreStream::finish(std::uint8_t digest[32]) {
  if (!open_) return false;
  stop(false);
  return !failed_ && hash_.finish(digest);
}

bool StoreStream::commit(std::string_view header) {
  return open_ && !failed_ && header.size() == headerSize_ && !thread_.joinable() && file_.overwrite(0, header) &&
         file_.commit();
}
