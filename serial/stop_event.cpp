#include "serial/stop_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace scooter {

StopEvent::StopEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

StopEvent::~StopEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void StopEvent::Set() {
  std::lock_guard guard(mutex_);
  set_.store(true, std::memory_order_release);
  if (fd_ >= 0) {
    const std::uint64_t one = 1;
    // EAGAIN only when the counter is about to overflow: it is readable then anyway.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

void StopEvent::Reset() {
  std::lock_guard guard(mutex_);
  set_.store(false, std::memory_order_release);
  if (fd_ >= 0) {
    // One read returns the whole counter and zeroes it; EAGAIN means it was already clear.
    std::uint64_t count = 0;
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
}

bool StopEvent::WaitFor(std::chrono::milliseconds duration) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + duration;
  for (;;) {
    if (IsSet()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd_, POLLIN, 0};  // poll ignores a negative fd: then this is a plain sleep
    const int wait = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
    if (::poll(&pfd, 1, wait) < 0 && errno != EINTR) return IsSet();
  }
}

}  // namespace scooter
