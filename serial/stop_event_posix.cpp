#include "serial/stop_event.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

namespace scooter {

StopEvent::StopEvent() : handle_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

StopEvent::~StopEvent() {
  if (handle_ >= 0) ::close(handle_);
}

void StopEvent::Set() {
  std::lock_guard guard(mutex_);
  set_.store(true, std::memory_order_release);
  if (handle_ >= 0) {
    const std::uint64_t one = 1;
    // EAGAIN only when the counter is about to overflow: it is readable then anyway.
    while (::write(handle_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  const std::lock_guard blocked(blockedLock_);
  if (hasBlocked_) ::pthread_kill(blocked_, blockedSignal_);
}

bool StopEvent::HoldWhileBlocked(pthread_t thread, int signal) const {
  const std::lock_guard guard(blockedLock_);
  // Set() stores the flag before it looks for a blocked thread under this
  // lock: either it finds this one, or the flag is seen here.
  if (IsSet()) return false;
  hasBlocked_ = true;
  blocked_ = thread;
  blockedSignal_ = signal;
  return true;
}

void StopEvent::ReleaseBlocked() const {
  const std::lock_guard guard(blockedLock_);
  hasBlocked_ = false;
}

void StopEvent::Reset() {
  std::lock_guard guard(mutex_);
  set_.store(false, std::memory_order_release);
  if (handle_ >= 0) {
    // One read returns the whole counter and zeroes it; EAGAIN means it was already clear.
    std::uint64_t count = 0;
    while (::read(handle_, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
}

bool StopEvent::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  using Clock = std::chrono::steady_clock;
  // poll() lets its own time-out run late by 0.1 % of it, 0.5 % in a thread
  // below normal priority: a whole millisecond on the sender's 200 ms pause.
  // A timer armed at the deadline (steady_clock is CLOCK_MONOTONIC) wakes
  // on time; without one, poll's time-out still bounds the wait.
  const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timer >= 0) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
  }
  bool set = false;
  for (;;) {
    if (IsSet()) {
      set = true;
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    // poll ignores a negative fd: without the eventfd this is a plain sleep.
    pollfd pfd[2] = {{handle_, POLLIN, 0}, {timer, POLLIN, 0}};
    // The poll time-out is a back-stop a little past the timer.
    const long long backstop = left.count() + 1;
    const int wait = backstop > INT_MAX ? INT_MAX : static_cast<int>(backstop);
    const int r = ::poll(pfd, 2, wait);
    if (r < 0 && errno != EINTR) {
      set = IsSet();
      break;
    }
    if (r > 0 && (pfd[1].revents & POLLIN)) {
      set = IsSet();
      break;
    }
  }
  if (timer >= 0) ::close(timer);
  return set;
}

}  // namespace scooter
