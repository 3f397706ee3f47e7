#include "simulator/stop_signals.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <cstddef>

namespace scooter::headless::detail {

std::atomic<bool> stopRequested{false};

#ifdef _WIN32
namespace {

BOOL WINAPI OnConsoleControl(DWORD) {
  stopRequested.store(true);
  // Handled: the process is not ended at once, the run stops and restores the
  // port. After a closed console the system ends the process anyway a few
  // seconds later.
  return TRUE;
}

}  // namespace

StopSignals::StopSignals() {
  stopRequested.store(false);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopSignals::~StopSignals() { ::SetConsoleCtrlHandler(OnConsoleControl, FALSE); }
#else
static_assert(std::atomic<bool>::is_always_lock_free, "touched from a signal handler");

namespace {

extern "C" void OnStopSignal(int) { stopRequested.store(true); }
extern "C" void OnWakeSignal(int) {}

}  // namespace

StopSignals::StopSignals() {
  stopRequested.store(false);
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  // Restarted, a write of an event line that a signal cuts into still
  // completes instead of failing as lost output.
  stop.sa_flags = SA_RESTART;
  sigemptyset(&stop.sa_mask);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &stop, &old_[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &oldPipe_);
  // Not restarted: the write it interrupts returns.
  struct sigaction wake {};
  wake.sa_handler = OnWakeSignal;
  sigemptyset(&wake.sa_mask);
  ::sigaction(kWakeSignal, &wake, &oldWake_);
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &old_[i], nullptr);
  ::sigaction(SIGPIPE, &oldPipe_, nullptr);
  ::sigaction(kWakeSignal, &oldWake_, nullptr);
}

StopSignalsBlocked::StopSignalsBlocked() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kStopSignals) sigaddset(&set, signal);
  sigaddset(&set, kWakeSignal);
  ::pthread_sigmask(SIG_BLOCK, &set, &old_);
}

StopSignalsBlocked::~StopSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
#endif

}  // namespace scooter::headless::detail
