// How a headless run is told to stop from outside: the stop signals
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT; on Windows ^C, ^Break and a closed
// console) raise stopRequested, which the event loop and the output's drain
// look at when a StopWake wakes them. Nothing else happens in a handler but
// a write that rouses the signals' watcher thread, which calls the wakes:
// the run then stops its workers and writes the port's settings back, as
// after any other end.
//
// Threads: StopSignals is made and ended by the run's thread, around the
// whole run; it keeps the watcher thread (POSIX), which sleeps until a stop
// signal comes. A StopWake may be made and ended on any thread; its wake is
// called on the watcher's (on Windows, the control handler's).
// StopSignalsBlocked is held by a thread while it starts another, so that
// the stop signals land on the run's thread only (POSIX). The output thread
// alone takes kWakeSignal, which cuts short a write that blocks.
//
// Private to the headless modes (simulator/headless*.cpp, and Dozor's
// monitor/dozor_run.cpp).
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <thread>

#include "serial/stop_event.h"

namespace scooter::headless::detail {

// The longest a loop that cannot be woken (Dozor's taps) sleeps between
// looks at the stop flag: the latency of SIGINT/SIGTERM there.
constexpr std::chrono::milliseconds kStopLatency{100};

// Raised by a stop signal; lowered when StopSignals is made.
extern std::atomic<bool> stopRequested;

// For as long as it lives, `wake` is called (never inside a signal handler)
// each time a stop signal raises stopRequested: a thread that sleeps until
// there is work is woken to look at the flag, with no time-out to poll it.
// `wake` must not block; once the StopWake is gone it is never called.
class StopWake {
 public:
  explicit StopWake(std::function<void()> wake);
  ~StopWake();
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

 private:
  std::function<void()> wake_;
};

// Whether a stop signal calls the StopWakes: false outside a StopSignals,
// and where the system gave no descriptor for the watcher (a process at its
// limit of open files); a loop then looks at stopRequested every
// kStopLatency instead.
bool StopSignalsWake();

#ifdef _WIN32
// Windows has no signals to end a run: ^C, ^Break and a closed console
// come to a handler that the system calls on a thread of its own. It only
// raises the flag that the event loop looks at.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
};

// The control handler runs on a thread of its own and cuts into no other
// thread's wait: there is nothing to hold back while threads start.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {}
};
#else
// The signals that end a run: ^C, kill, a closed terminal and ^\.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Sent to the output thread alone to cut short a write that blocks.
constexpr int kWakeSignal = SIGUSR2;

// Installs the stop handlers and ignores SIGPIPE (a closed standard output
// must end the run through its write error, with the port restored, not kill
// the process); puts the old dispositions back at the end.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_[std::size(kStopSignals)]{};
  struct sigaction oldPipe_ {};
  struct sigaction oldWake_ {};
  int signalled_ = -1;  // eventfd the handler writes to; the watcher reads it
  StopEvent quit_;      // ends the watcher
  std::thread watcher_;
};

// Held while a thread is started: it inherits the blocked mask, so the stop
// signals always land on the calling thread and never cut into a worker's
// wait, and the wake signal reaches only the thread it is sent to. A signal
// that comes meanwhile stays pending until the mask is restored.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked();
  ~StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};
#endif

}  // namespace scooter::headless::detail
