// A window-less delivery of worker notifications: workers push (never
// blocking on the reader), the owner's thread pops with a bounded wait and
// hands each event to SimulatorCore::HandleLinkEvent. Used by the tests and
// by the headless mode.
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
  // Beyond this many waiting events, frame snapshots (ShowRx, ShowTx) are
  // dropped: an owner that falls behind a flood then shows fewer frames, as
  // the window's batched refresh does, instead of holding them all. Events
  // that change the link's state are always kept.
  static constexpr std::size_t kMaxWaiting = 10000;

  void Push(const LinkEvent& event) {
    {
      std::lock_guard guard(mutex_);
      const bool snapshot = event.kind == LinkEvent::Kind::ShowRx || event.kind == LinkEvent::Kind::ShowTx;
      if (snapshot && events_.size() >= kMaxWaiting) {
        ++snapshotsDropped_;
        return;
      }
      events_.push_back(event);
    }
    ready_.notify_one();
  }

  // The next event, or nullopt when `timeout` passed or Wake() was called
  // since the last Pop (the events waiting then come with the next one).
  std::optional<LinkEvent> Pop(std::chrono::milliseconds timeout) {
    std::unique_lock guard(mutex_);
    if (!ready_.wait_for(guard, timeout, [this] { return !events_.empty() || woken_; })) return std::nullopt;
    if (woken_) {
      woken_ = false;
      return std::nullopt;
    }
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
    woke_.wait_for(guard, pause, [this] { return woken_; });
  }

  // Ends a Pop or a Doze at once (from any thread): something other than an
  // event needs the owner, such as a frame log filling up.
  void Wake() {
    {
      std::lock_guard guard(mutex_);
      woken_ = true;
    }
    ready_.notify_one();
    woke_.notify_one();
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
  std::mutex mutex_;               // guards events_, snapshotsDropped_ and woken_
  std::condition_variable ready_;  // signalled when events_ gains an entry, and by Wake()
  std::condition_variable woke_;   // signalled by Wake() only
  std::deque<LinkEvent> events_;
  std::size_t snapshotsDropped_ = 0;
  bool woken_ = false;  // Wake() was called and no Pop has returned for it yet
};

}  // namespace scooter
