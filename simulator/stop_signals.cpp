#include "simulator/stop_signals.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <vector>

namespace scooter::headless::detail {

std::atomic<bool> stopRequested{false};

namespace {

std::mutex wakesMutex;                            // guards wakes, and each call of one
std::vector<const std::function<void()>*> wakes;  // the StopWakes alive

// A stop signal calls the wakes: the watcher runs, or the control handler
// (Windows) is installed.
std::atomic<bool> wakesCalled{false};

void CallWakes() {
  std::lock_guard guard(wakesMutex);
  for (const std::function<void()>* wake : wakes) (*wake)();
}

}  // namespace

bool StopSignalsWake() { return wakesCalled.load(); }

StopWake::StopWake(std::function<void()> wake) : wake_(std::move(wake)) {
  std::lock_guard guard(wakesMutex);
  wakes.push_back(&wake_);
}

StopWake::~StopWake() {
  std::lock_guard guard(wakesMutex);
  wakes.erase(std::remove(wakes.begin(), wakes.end(), &wake_), wakes.end());
}

#ifdef _WIN32
namespace {

BOOL WINAPI OnConsoleControl(DWORD) {
  stopRequested.store(true);
  // The system's own thread, not a signal handler: it may wake the run.
  CallWakes();
  // Handled: the process is not ended at once, the run stops and restores the
  // port. After a closed console the system ends the process anyway a few
  // seconds later.
  return TRUE;
}

}  // namespace

StopSignals::StopSignals() {
  stopRequested.store(false);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  wakesCalled.store(true);
}

StopSignals::~StopSignals() {
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  wakesCalled.store(false);
}
#else
static_assert(std::atomic<bool>::is_always_lock_free, "touched from a signal handler");

namespace {

// The watcher's eventfd, for the handler (-1: none).
std::atomic<int> signalledFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

extern "C" void OnStopSignal(int) {
  stopRequested.store(true);
  const int fd = signalledFd.load();
  if (fd < 0) return;
  // write(2) is safe in a handler; the eventfd is non-blocking and the
  // errno of the code the signal cut into is kept.
  const int saved = errno;
  const std::uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
  errno = saved;
}
extern "C" void OnWakeSignal(int) {}

}  // namespace

StopSignals::StopSignals() : signalled_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  stopRequested.store(false);
  // Without both descriptors the watcher could not be woken or ended.
  if (signalled_ >= 0 && quit_.WaitHandle() >= 0) {
    // The watcher takes no signal itself: they land on the run's thread,
    // whose handler rouses it.
    StopSignalsBlocked blocked;
    try {
      watcher_ = std::thread([this] {
#ifdef __linux__
        (void)::pthread_setname_np(::pthread_self(), "stop signals");
#endif
        for (;;) {
          pollfd fds[2] = {{signalled_, POLLIN, 0}, {quit_.WaitHandle(), POLLIN, 0}};
          const int ready = ::poll(fds, 2, -1);
          if (ready < 0 && errno != EINTR) {
            wakesCalled.store(false);  // the loops look at the flag again
            return;
          }
          if (quit_.IsSet()) return;
          if (ready > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t count = 0;
            (void)!::read(signalled_, &count, sizeof count);
            CallWakes();
          }
        }
      });
      signalledFd.store(signalled_);
      wakesCalled.store(true);
    } catch (const std::system_error&) {
      // No thread to be had: the loops look at the flag.
    }
  }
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
  signalledFd.store(-1);
  wakesCalled.store(false);
  if (watcher_.joinable()) {
    quit_.Set();
    watcher_.join();
  }
  if (signalled_ >= 0) ::close(signalled_);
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
