#include "link/link_state.h"

#ifdef __linux__
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <utility>

namespace scooter {
namespace {

// Workers yield to the window so a busy link never makes it sluggish: five
// steps below the thread that started them (whose nice value they inherit),
// so a program started with nice keeps its workers below it too. Linux keeps
// a nice value per thread; elsewhere this is a no-op, and a refusal (some
// containers forbid it) is harmless.
void LowerThisThreadsPriority() {
#ifdef __linux__
  const auto self = static_cast<id_t>(::gettid());
  errno = 0;
  const int inherited = ::getpriority(PRIO_PROCESS, self);
  if (inherited == -1 && errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, self, std::min(inherited + 5, 19));
#endif
}

std::size_t SlotOf(Worker worker) { return static_cast<std::size_t>(worker); }

// A worker's thread says what it is in ps, top and /proc/PID/task/*/comm
// (at most 15 characters there).
void NameThisThread(Worker worker) {
#ifdef __linux__
  const char* name = "sender";
  switch (worker) {
    case Worker::SingleRead: name = "single read"; break;
    case Worker::ContinuousRead: name = "continuous read"; break;
    case Worker::Capture: name = "capture"; break;
    case Worker::Sender: break;
  }
  (void)::pthread_setname_np(::pthread_self(), name);
#else
  (void)worker;
#endif
}

}  // namespace

LinkState::LinkState() = default;

LinkState::~LinkState() { StopAllWorkers(); }

StopEvent& LinkState::StopEventOf(Worker worker) {
  switch (worker) {
    case Worker::SingleRead: return StopSingleRead;
    case Worker::ContinuousRead: return StopContinuousRead;
    case Worker::Capture: return StopCapture;
    case Worker::Sender: break;
  }
  return StopSender;
}

void LinkState::SetNotifier(LinkNotifier notifier) { notifier_ = std::move(notifier); }

void LinkState::Notify(const LinkEvent& event) const {
  if (notifier_) notifier_(event);
}

void LinkState::SetWorkerEndedHook(std::function<void()> hook) { workerEnded_ = std::move(hook); }

void LinkState::StartWorker(Worker worker, std::function<void()> body) {
  Slot& slot = slots_[SlotOf(worker)];
  StopEvent& stop = StopEventOf(worker);
  if (slot.thread.joinable()) {
    stop.Set();
    slot.thread.join();
  }
  // Reset only after the old thread has ended: it can no longer miss its stop.
  stop.Reset();
  slot.running.store(true, std::memory_order_release);
  slot.thread = std::thread([this, worker, &slot, body = std::move(body)] {
    NameThisThread(worker);
    LowerThisThreadsPriority();
    body();
    slot.running.store(false, std::memory_order_release);
    if (workerEnded_) workerEnded_();
  });
}

void LinkState::StopWorkers(std::initializer_list<Worker> workers) {
  // All events first, so the workers wind down side by side rather than one
  // after another.
  for (Worker worker : workers) StopEventOf(worker).Set();
  for (Worker worker : workers) {
    Slot& slot = slots_[SlotOf(worker)];
    if (slot.thread.joinable()) slot.thread.join();
  }
}

bool LinkState::IsRunning(Worker worker) const {
  return slots_[SlotOf(worker)].running.load(std::memory_order_acquire);
}

}  // namespace scooter
