// A window-less delivery of worker notifications: workers push (never
// blocking on the reader), the owner's thread pops with a bounded wait and
// hands each event to SimulatorCore::HandleLinkEvent. Used by the tests and
// by the headless mode.
//
// One owner thread waits (Pop, Doze, WaitForWork); any thread pushes, kicks
// or wakes. A push or kick signals the owner only while it sleeps in a wait
// that one ends, and only once until it wakes: a stream of events costs the
// workers no wake-up of an owner that is busy or dozing through a batch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "link/link_state.h"

namespace scooter {

class LinkEventQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // Beyond this many waiting events, frame snapshots (ShowRx, ShowTx) are
  // dropped: an owner that falls behind a flood then shows fewer frames, as
  // the window's batched refresh does, instead of holding them all. Events
  // that change the link's state are always kept.
  static constexpr std::size_t kMaxWaiting = 10000;

  void Push(const LinkEvent& event) {
    bool signal = false;
    {
      std::lock_guard guard(mutex_);
      const bool snapshot = event.kind == LinkEvent::Kind::ShowRx || event.kind == LinkEvent::Kind::ShowTx;
      if (snapshot && events_.size() >= kMaxWaiting) {
        ++snapshotsDropped_;
        return;
      }
      events_.push_back(event);
      signal = SignalLocked(wait_ == Waiting::ForEvents || wait_ == Waiting::ForWork);
    }
    if (signal) ready_.notify_one();
  }

  // The next event, or nullopt when `timeout` passed or Wake() was called
  // since the last Pop (the events waiting then come with the next one).
  std::optional<LinkEvent> Pop(std::chrono::milliseconds timeout) {
    std::unique_lock guard(mutex_);
    const auto until = Clock::now() + timeout;
    while (events_.empty() && !woken_) {
      if (!SleepLocked(guard, Waiting::ForEvents, until)) break;
    }
    if (woken_) {
      woken_ = false;
      return std::nullopt;
    }
    if (events_.empty()) return std::nullopt;
    LinkEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

  // Moves every event waiting onto the end of `out`, without waiting: an
  // owner that dozed takes all that gathered meanwhile at once.
  template <typename Container>
  void TakeAll(Container& out) {
    std::lock_guard guard(mutex_);
    for (LinkEvent& event : events_) out.push_back(std::move(event));
    events_.clear();
  }

  // Waits `pause` for events to gather, ended early only by Wake(): an
  // owner that takes a stream of events a few at a time is not woken once
  // an event.
  void Doze(std::chrono::milliseconds pause) {
    std::unique_lock guard(mutex_);
    const auto until = Clock::now() + pause;
    while (!woken_ && SleepLocked(guard, Waiting::ForWake, until)) {
    }
  }

  // What ended a WaitForWork.
  enum class Work { Time, Events, Kicked, Woken };

  // Waits until `until` for work: an event (with `forEvents`; without it the
  // events gather until the time, as in a Doze), a Kick, or a Wake. Says
  // which, Woken first, then Kicked, then Events; a Kick or Wake is used up
  // by the wait that reports it.
  Work WaitForWork(Clock::time_point until, bool forEvents) {
    std::unique_lock guard(mutex_);
    const Waiting waiting = forEvents ? Waiting::ForWork : Waiting::ForKick;
    for (;;) {
      if (woken_) {
        woken_ = false;
        kicked_ = false;
        return Work::Woken;
      }
      if (kicked_) {
        kicked_ = false;
        return Work::Kicked;
      }
      if (forEvents && !events_.empty()) return Work::Events;
      if (!SleepLocked(guard, waiting, until)) return Work::Time;
    }
  }

  // Work other than an event waits for the owner (frames in a log it
  // writes out): ends a WaitForWork at once, or the next one.
  void Kick() {
    bool signal = false;
    {
      std::lock_guard guard(mutex_);
      kicked_ = true;
      signal = SignalLocked(wait_ == Waiting::ForWork || wait_ == Waiting::ForKick);
    }
    if (signal) ready_.notify_one();
  }

  // Ends a Pop, a Doze or a WaitForWork at once (from any thread):
  // something other than an event needs the owner, such as a frame log
  // filling up.
  void Wake() {
    bool signal = false;
    {
      std::lock_guard guard(mutex_);
      woken_ = true;
      signal = SignalLocked(wait_ != Waiting::None);
    }
    if (signal) ready_.notify_one();
  }

  // Frame snapshots let go so far (see kMaxWaiting).
  std::size_t SnapshotsDropped() {
    std::lock_guard guard(mutex_);
    return snapshotsDropped_;
  }

  LinkNotifier Notifier() {
    return [this](const LinkEvent& event) { Push(event); };
  }

 private:
  // What the owner sleeps for, if it sleeps.
  enum class Waiting { None, ForEvents, ForWake, ForWork, ForKick };

  // Whether a change the owner's wait watches must be signalled: only while
  // it sleeps, and once until it wakes.
  bool SignalLocked(bool watched) {
    if (!watched || signalled_) return false;
    signalled_ = true;
    return true;
  }

  // One sleep of the owner; false once `until` passed.
  bool SleepLocked(std::unique_lock<std::mutex>& guard, Waiting waiting, Clock::time_point until) {
    if (Clock::now() >= until) return false;
    wait_ = waiting;
    signalled_ = false;
    const bool timedOut = until == Clock::time_point::max() ? (ready_.wait(guard), false)
                                                            : ready_.wait_until(guard, until) == std::cv_status::timeout;
    wait_ = Waiting::None;
    return !timedOut || Clock::now() < until;
  }

  std::mutex mutex_;  // guards every member below
  std::condition_variable ready_;  // signalled for what the owner's wait watches (wait_)
  std::deque<LinkEvent> events_;
  std::size_t snapshotsDropped_ = 0;
  bool woken_ = false;   // Wake() was called and no wait has returned for it yet
  bool kicked_ = false;  // Kick() was called and no WaitForWork has returned for it yet
  Waiting wait_ = Waiting::None;  // the owner's sleep in progress
  bool signalled_ = false;        // that sleep has been signalled already
};

}  // namespace scooter
