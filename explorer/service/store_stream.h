// A texture's store file written beside its download: the body is hashed and written on a
// thread of its own and pushed to the device as it goes, so neither the disk nor the hash holds
// up the connection.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "plugin/file_services.h"

class StoreStream {
 public:
  StoreStream() = default;
  StoreStream(const StoreStream&) = delete;
  StoreStream& operator=(const StoreStream&) = delete;
  // Stops the writing thread; a file that was not committed is removed.
  ~StoreStream();

  // Creates the temporary store file for this target, with room for a header of this size.
  bool open(const std::filesystem::path& target, std::size_t headerSize);
  bool isOpen() const { return open_; }
  // Hands a piece of the body over, in order; waits while much is still unwritten. False once
  // any write has failed.
  bool push(std::string_view piece);
  // Waits until everything handed over is written: whether it all was, and its digest.
  bool finish(std::uint8_t digest[32]);
  // After finish: the header goes in front of the body, then the file takes its name.
  bool commit(std::string_view header);

 private:
  void run();
  // Ends the writing thread once the queue is written, or at once when abandoning the file.
  void stop(bool abandon);

  vlv::AtomicFileWriter file_;
  vlv::Sha256 hash_;
  bool open_ = false;
  std::size_t headerSize_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pieces_;
  std::uint64_t queuedBytes_ = 0;
  bool closing_ = false;
  bool failed_ = false;
};
