// The bytes of a file to play back (--replay, "Воспроизвести…"), read once
// from one open and never without bounds.
//
// A replay reads a regular file, or a pipe or FIFO (`cat log | ostrel
// --replay /dev/stdin`); a directory or a device (a tty, /dev/zero) is
// refused before it is opened, so opening it has no effect on the device
// (an adapter's DTR). A FIFO is opened without waiting for its writer, and
// every wait for data ends at the bounds: a deadline (--seconds), a stop
// flag (the stop signals) or a stop event (the window's reader, told to stop
// when the window closes). A regular file is read a chunk at a time with the
// same bounds looked at between chunks.
//
// Threads: one ReplaySource is used by one thread; the bounds' flag and event
// may be raised from any thread, and BytesRead() read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace scooter {

class StopEvent;

struct ReplayBounds {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const std::atomic<bool>* stopFlag = nullptr;  // raised to stop (a stop signal)
  const StopEvent* stop = nullptr;              // set to stop, also during a wait
};

class ReplaySource {
 public:
  enum class Status {
    Data,     // `got` bytes came
    End,      // the end of the file (the writer of a pipe closed it)
    Stopped,  // the bounds ended the reading
    Failed,   // a read error; Error() says which
  };

  // Opens `path` for reading; null when it cannot be read as a replay file,
  // with the reason for standard error and the same in Russian for the window.
  static std::unique_ptr<ReplaySource> Open(const std::filesystem::path& path, const ReplayBounds& bounds,
                                            std::string& reason, std::string& reasonRu);
  ~ReplaySource();
  ReplaySource(const ReplaySource&) = delete;
  ReplaySource& operator=(const ReplaySource&) = delete;

  // Up to `size` bytes into `buffer`, waiting for them within the bounds.
  Status Read(char* buffer, std::size_t size, std::size_t& got);
  int Error() const { return error_; }
  // A regular file's size at the open (for progress); nullopt for a pipe.
  std::optional<std::uint64_t> Size() const { return size_; }
  std::uint64_t BytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }

 private:
  ReplaySource() = default;
  bool Stopped() const;

  ReplayBounds bounds_;
  std::optional<std::uint64_t> size_;
  std::atomic<std::uint64_t> bytesRead_{0};  // written by the reading thread, read by any
  int error_ = 0;
  bool pipe_ = false;  // waits for data with poll
#ifdef _WIN32
  std::FILE* file_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace scooter
