// A manual-reset stop event for a worker: a flag the worker tests between
// steps, plus a wake-up descriptor that a poll() in progress also watches, so
// a read or a pause ends as soon as the event is set.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

namespace scooter {

class StopEvent {
 public:
  StopEvent();
  ~StopEvent();
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const { return set_.load(std::memory_order_acquire); }

  // Readable (POLLIN) while the event is set.
  int WaitFd() const { return fd_; }

  // Sleeps up to `duration`; returns true early when the event is set.
  bool WaitFor(std::chrono::milliseconds duration) const;

 private:
  std::mutex mutex_;              // orders Set and Reset so that set_ and the eventfd agree
  std::atomic<bool> set_{false};  // the event's state; the eventfd mirrors it
  int fd_ = -1;                   // eventfd, counter non-zero while set
};

}  // namespace scooter
