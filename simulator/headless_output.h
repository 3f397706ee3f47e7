// Standard output of a headless run: the JSON Lines of its events and the
// thread that writes them.
//
// Threads: JsonLines and OutputThread are used by the run's thread only; the
// output thread that OutputThread owns shares with it only what
// OutputThread's mutex and atomics guard.
//
// Private to the headless modes (simulator/headless*.cpp, and Dozor's
// monitor/dozor_run.cpp).
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "serial/stop_event.h"
#include "simulator/headless_detail.h"
#include "simulator/stop_signals.h"

namespace scooter::headless::detail {

// Standard output, written by a thread of its own so that a reader that
// falls behind never holds up the run: lines queue up to kMaxQueued of them
// or kMaxQueuedBytes, and lines beyond are dropped and counted. Lines come singly or in batches
// (the frame lines of a drain of the frame log); the thread takes all that
// waits at once and writes each batch in one go where the output has room.
// It waits for room in poll() beside a wake-up descriptor, so a stop ends
// even a blocked write. Lines that the output takes at once, with none
// queued before them (a file; a pipe that its reader keeps empty), are
// written by the run's thread itself: the thread then sleeps until lines
// must wait for room.
class OutputThread {
 public:
  static constexpr std::size_t kMaxQueued = 10000;
  // A fast stream's frame lines: the widened pipe behind it holds twice as
  // much again.
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{1} << 19;

  OutputThread();
  ~OutputThread() { Finish(); }
  OutputThread(const OutputThread&) = delete;
  OutputThread& operator=(const OutputThread&) = delete;

  // Queues `lineCount` whole lines; false when they were dropped (the queue
  // would pass its bound). A last line is queued even beyond the bound.
  bool Push(std::string lines, std::size_t lineCount = 1, bool last = false);
  bool HasRoom();
  // A buffer to format the next lines into: one the thread has written out
  // (emptied, its room kept) when there is one, so a fast run formats into
  // the same few buffers rather than allocate fresh ones for every batch.
  std::string Spare();
  // Gives back a buffer that was not pushed.
  void Return(std::string buffer);
  // False once a write failed (nobody reads any more).
  bool Ok() const { return !failed_.load(); }
  // True when every queued line went out.
  bool Drained();

  // Waits until every queued line went out, the output failed, or
  // `giveUp` says to stop (it is asked again at the time it returns, and
  // after each Poke); then ends the thread.
  template <typename GiveUp>
  void Drain(GiveUp&& giveUp) {
    for (;;) {
      const std::optional<std::chrono::steady_clock::time_point> askAgain = giveUp();
      if (!askAgain) break;
      std::unique_lock guard(mutex_);
      const auto over = [this] { return (batches_.empty() && !writing_) || ended_.load() || failed_.load(); };
      const auto done = [&] { return over() || poked_; };
      if (*askAgain == std::chrono::steady_clock::time_point::max())
        idle_.wait(guard, done);
      else
        idle_.wait_until(guard, *askAgain, done);
      poked_ = false;
      if (over()) break;
    }
    Finish();
  }
  // Ends a Drain's wait, to ask its `giveUp` again (from any thread).
  void Poke();

 private:
  void Finish();
  void Run();
  bool WriteOut(const std::string& bytes);
  // Writes what standard output takes from the run's thread without
  // blocking; returns the bytes written (all of them once it failed).
  std::size_t WriteNow(const std::string& bytes);
  void ReturnLocked(std::string buffer);
  // Waits at most `most` for the thread to leave Run().
  void WaitEnded(std::chrono::milliseconds most);

  std::mutex mutex_;               // guards batches_, spares_, queuedLines_, queuedBytes_, writing_, finishing_
  std::condition_variable ready_;  // batches_ gained lines, or finishing_
  std::condition_variable idle_;   // lines went out, or the thread ended
  std::deque<std::string> batches_;  // whole lines, one or many a string
  std::vector<std::string> spares_;  // written out, kept for Spare()
  std::size_t queuedLines_ = 0;      // lines in batches_
  std::size_t queuedBytes_ = 0;      // bytes in batches_
  bool writing_ = false;  // the thread holds lines it took from batches_
  bool finishing_ = false;
  bool poked_ = false;  // Poke() came and no Drain wait has returned for it yet
  std::atomic<bool> failed_{false};  // a write failed: standard output is gone
  std::atomic<bool> ended_{false};   // the thread has left Run(); stored under mutex_ for idle_
  StopEvent stop_;                   // wakes a poll() for room
#ifdef _WIN32
  std::atomic<HANDLE> self_{nullptr};  // the output thread, for CancelSynchronousIo; set by that thread
#endif
  std::thread thread_;
};

// JSON Lines on standard output, one line per event. Lines that the output
// cannot take are dropped, and their number is told in a "dropped" event as
// soon as output moves again, or in the end event.
class JsonLines {
 public:
  JsonLines() : start_(Clock::now()) {}

  // A new event: "event" and "t", seconds since the start, to the millisecond.
  Json Event(std::string_view name) const;

  // Milliseconds since the start, as Event's "t" counts them.
  std::int64_t Millis() const {
    return static_cast<std::int64_t>(std::round(std::chrono::duration<double>(Clock::now() - start_).count() * 1000.0));
  }

  void Write(const Json& event);
  // `lineCount` lines written already, each with its "\n"; false when they
  // were dropped (and counted).
  bool WriteLines(std::string lines, std::size_t lineCount);
  // The output's buffers for WriteLines (OutputThread::Spare, Return).
  std::string SpareBuffer() { return output_.Spare(); }
  void ReturnBuffer(std::string buffer) { output_.Return(std::move(buffer)); }

  // The last line: carries the count of lines dropped and not yet told.
  void WriteLast(Json event);

  // Lines written from Hold() to Release() go out together, in the order
  // written, up to kHeldMost bytes a write: a turn of the run that writes a
  // batch of frame lines and the events that came with it costs one write
  // (and one wake-up of whoever reads) instead of one a line. WriteLines
  // says true for lines held; a drop is counted when they are released.
  static constexpr std::size_t kHeldMost = std::size_t{1} << 16;
  void Hold() { holding_ = true; }
  void Release();

  // Lets the queued lines go out; after a stop signal, for kStopGrace at most.
  void Drain();

  bool Ok() const { return output_.Ok(); }
  // Every line queued went out.
  bool Complete() { return output_.Ok() && output_.Drained(); }
  Clock::time_point Start() const { return start_; }

 private:
  static std::string Line(const Json& event);
  // A "dropped" event for the lines dropped since the last, when there is room.
  void TellDropped();

  // Queues lines (counted as dropped when the output refuses them).
  bool Push(std::string lines, std::size_t lineCount);
  void PushHeld();

  Clock::time_point start_;
  std::uint64_t dropped_ = 0;  // lines dropped since the last "dropped" event
  bool holding_ = false;
  std::string held_;             // whole lines written while holding
  std::size_t heldLines_ = 0;    // lines in held_
  OutputThread output_;
};

}  // namespace scooter::headless::detail
