#include "serial/stop_event.h"

#include <windows.h>

namespace scooter {

StopEvent::StopEvent() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

StopEvent::~StopEvent() {
  if (handle_) ::CloseHandle(handle_);
}

void StopEvent::Set() {
  std::lock_guard guard(mutex_);
  set_.store(true, std::memory_order_release);
  if (handle_) ::SetEvent(handle_);
}

void StopEvent::Reset() {
  std::lock_guard guard(mutex_);
  set_.store(false, std::memory_order_release);
  if (handle_) ::ResetEvent(handle_);
}

bool StopEvent::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    if (IsSet()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // The wait ends on the system's timer tick (15.6 ms unless someone
    // raised the resolution), so it may run a little late; it never ends
    // early, and the loop covers a wake-up that came before the deadline.
    const DWORD wait = left.count() >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left.count());
    if (handle_) {
      if (::WaitForSingleObject(handle_, wait) == WAIT_FAILED) ::Sleep(wait);
    } else {
      ::Sleep(wait);
    }
  }
}

}  // namespace scooter
