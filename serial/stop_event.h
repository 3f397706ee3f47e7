// A manual-reset stop event for a worker: a flag the worker tests between
// steps, plus a wake-up object that a wait in progress also watches, so a
// read or a pause ends as soon as the event is set. On POSIX that object is
// an eventfd for poll(); on Windows it is a manual-reset event for
// WaitForMultipleObjects().
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#ifndef _WIN32
#include <pthread.h>
#endif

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

#ifdef _WIN32
  using Handle = void*;  // HANDLE of a manual-reset event, signalled while set
#else
  using Handle = int;  // eventfd, readable (POLLIN) while set
#endif
  Handle WaitHandle() const { return handle_; }

  // Sleeps up to `duration`; returns true early when the event is set.
  bool WaitFor(std::chrono::milliseconds duration) const { return WaitUntil(std::chrono::steady_clock::now() + duration); }
  // Sleeps until `deadline`, to the clock's resolution where the system
  // allows (POSIX: a timer armed at the deadline itself, not a time-out
  // rounded up to whole milliseconds); returns true early when the event is
  // set.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;

#ifndef _WIN32
  // A thread that waits in a call no descriptor can end (a blocking read)
  // holds the event's attention meanwhile: Set() sends it `signal`, whose
  // handler ends the call. False, and nothing held, when the event is set
  // already. One thread at a time; Release before the thread goes on.
  bool HoldWhileBlocked(pthread_t thread, int signal) const;
  void ReleaseBlocked() const;
#endif

 private:
  std::mutex mutex_;              // orders Set and Reset so that set_ and the wake-up object agree
  std::atomic<bool> set_{false};  // the event's state; the wake-up object mirrors it
  Handle handle_;                 // the wake-up object; -1 or null when the system gave none
#ifndef _WIN32
  // The thread blocked in a call, under blockedLock_: Set signals it while
  // it is held, and the thread cannot end before it has let go.
  mutable std::mutex blockedLock_;
  mutable bool hasBlocked_ = false;
  mutable pthread_t blocked_{};
  mutable int blockedSignal_ = 0;
#endif
};

}  // namespace scooter
