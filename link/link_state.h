// The state shared by the window's thread and the link's worker threads.
//
// Thread contract
// - The window's thread owns a LinkState. It starts and stops workers (only
//   through StartWorker / StopWorkers), writes ActiveProtocol only while no
//   worker runs, and writes the frame being composed through WithTx.
// - WithTx guards TxFrame and GearCode; the lock is reached only through it,
//   and every wait is bounded (kLockWait); a lock not obtained skips the step
//   it guards.
// - The bytes a worker reads into or writes from are its own locals. A
//   reader hands the frame it took to the window inside the ShowRx event
//   (its record and the reader), never through shared storage.
// - LinkStatus and FramesReceived are atomics: only one reader (single read,
//   continuous read or capture) runs at a time, so its read-modify-write of
//   LinkStatus has no other writer; the window's thread stores LinkStatus
//   only while no reader runs.
// - Workers notify the window through Notify(), which never blocks and never
//   runs with a lock held: the event carries a snapshot of the frame and of
//   LinkStatus as they were when the worker notified.
// - StopWorkers sets the given stop events and joins those workers, so a
//   stopped worker never runs beside its successor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <utility>

#include "link/frame_log.h"
#include "protocol/frame.h"
#include "serial/stop_event.h"

namespace scooter {

class FrameLog;  // frame log hook

inline constexpr std::chrono::milliseconds kLockWait{200};

// LinkStatus values with a meaning of their own; the readers and the capture
// otherwise count the frames stored.
inline constexpr std::int32_t kLinkStatusNone = -1;
inline constexpr std::int32_t kLinkStatusNoFirstFrame = 0;  // a time-out before the first frame
inline constexpr std::int32_t kLinkStatusFirstFrame = 1;
inline constexpr std::int32_t kLinkStatusSilentAfterFrames = 3;  // the controller's continuous reader timed out
inline constexpr std::int32_t kLinkStatusDeviceStopped = 5;      // the capture's device stopped after its first frame
inline constexpr std::int32_t kLinkStatusCaptureWritten = 300;

enum class Worker { SingleRead = 0, ContinuousRead = 1, Capture = 2, Sender = 3 };
inline constexpr std::initializer_list<Worker> kAllWorkers = {Worker::SingleRead, Worker::ContinuousRead,
                                                              Worker::Capture, Worker::Sender};

// What a worker tells the window.
struct LinkEvent {
  enum class Kind {
    ShowTx,          // the sender's every 5th/10th frame
    ShowRx,          // a reader or the capture stored a frame
    DeviceLost,      // the port went away under a worker; the link has stopped
    ReaderTimedOut,  // a reader's wait for data ran out (LinkStatus 0 or 3)
    CaptureEnded,    // the capture is over (with or without a file)
    ReplayFileRead,  // the file to replay was read further, or to its end (`run`: which reading)
  };
  Kind kind = Kind::ShowRx;
  // ShowTx: TxFrame as the sender composed it (plain, before the gear code,
  // the checksum and the mask go on; a replay's frame as its file has it),
  // which is what the window's box shows: not the wire frame a record holds.
  Frame tx{};
  // ShowRx: the frame's record as the reader made it (and the frame log has
  // it): the wire bytes, their length and protocol, checked, unmasked and
  // decoded once, where it was read; and the worker that read it
  // (SingleRead, ContinuousRead or Capture).
  FrameLogEntry record{};
  Worker reader = Worker::SingleRead;
  // How a capture ended (CaptureEnded).
  enum class CaptureEnd {
    Written,        // the file is there
    NoFirstFrame,   // the device sent no first frame (LinkStatus 0)
    DeviceStopped,  // the device stopped after the first frame (LinkStatus 5)
    NotWritten,     // the frames came but the file could not be written
    Stopped,        // a command or the end of the program stopped it
    Lost,           // the port went away
  };
  std::int32_t linkStatus = kLinkStatusNone;
  std::string detail;   // DeviceLost: what failed; CaptureEnded: why no file was written
  std::string file;     // CaptureEnded: the file written ("" when none)
  std::string savedAs;  // CaptureEnded: where the frames went instead ("" when nowhere)
  CaptureEnd captureEnd = CaptureEnd::Written;
  std::uint32_t dropped = 0;  // ShowTx: frames the line did not take since the sender started
  std::uint32_t session = 0;  // the connection the worker served (see SimulatorCore)
  std::uint32_t run = 0;      // the command that started the worker
};

using LinkNotifier = std::function<void(const LinkEvent&)>;

// ThreadSanitizer does not intercept pthread_mutex_clocklock, which libstdc++
// uses for try_lock_for on the steady clock: it then reports "unlock of an
// unlocked mutex" and races on everything the lock guards. Under it the wait
// runs on the system clock (pthread_mutex_timedlock, which it does see);
// every other build keeps the steady clock, immune to wall-clock steps.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Runs `step` holding `lock`, waiting at most `wait`; false when skipped.
// LinkState's lock is taken only through here (WithTx).
template <typename Step>
bool WithLock(std::timed_mutex& lock, std::chrono::milliseconds wait, Step&& step) {
  bool locked;
  if constexpr (kThreadSanitizer) {
    locked = lock.try_lock_until(std::chrono::system_clock::now() + wait);
  } else {
    locked = lock.try_lock_for(wait);
  }
  if (!locked) return false;
  std::lock_guard guard(lock, std::adopt_lock);
  step();
  return true;
}

// The same with the workers' and commands' wait, kLockWait.
template <typename Step>
bool WithLock(std::timed_mutex& lock, Step&& step) {
  return WithLock(lock, kLockWait, std::forward<Step>(step));
}

class LinkState {
 public:
  LinkState();
  ~LinkState();  // stops and joins every worker
  LinkState(const LinkState&) = delete;
  LinkState& operator=(const LinkState&) = delete;

  // The frame being composed: written by the window's controls and template
  // parse, and by the sender's per-frame step; read by the sender. Touched
  // only inside WithTx.
  Frame TxFrame{};
  std::uint8_t GearCode = 0x05;  // the display's gear code: the window writes, the sender reads; WithTx
  // The status of the last read or capture: written by the running reader
  // (see the contract), read by the window's thread.
  // LinkStatus and FramesReceived share a cache line of their own: the
  // reader writes both for every frame, and nothing else it touches is
  // bounced against their readers.
  alignas(64) std::atomic<std::int32_t> LinkStatus{kLinkStatusNone};
  // Frames the readers have stored since the link was made, announced to the
  // window or not (it hears of every 5th or 10th): written by the running
  // reader, read by anyone.
  std::atomic<std::uint64_t> FramesReceived{0};
  // The protocol of the running link: written by the window's thread while
  // no worker runs, read by the workers as they start (on a line apart from
  // the reader's counters above).
  alignas(64) std::atomic<ProtocolKind> ActiveProtocol{kRawProtocolKind};
  // Whether the controller's continuous reader goes on hunting after the
  // display falls silent (each silence told once) instead of ending: set by
  // the owner while no worker runs, read by the reader as it starts.
  std::atomic<bool> ReadThroughSilence{false};
  // The frame log the workers hand their frames to: set by the owner while no
  // worker runs (null: none); the log must outlive the workers.
  std::atomic<FrameLog*> FrameLogSink{nullptr};

  // Run `step` holding the lock of TxFrame and GearCode, waiting at most
  // `wait`; false, with `step` not run, when the lock was not obtained in
  // time.
  template <typename Step>
  bool WithTx(Step&& step, std::chrono::milliseconds wait = kLockWait) {
    return WithLock(txLock_, wait, std::forward<Step>(step));
  }

  StopEvent StopSingleRead;
  StopEvent StopContinuousRead;
  StopEvent StopCapture;
  StopEvent StopSender;

  StopEvent& StopEventOf(Worker worker);

  // Sets the notifier (before any worker starts). Must not block.
  void SetNotifier(LinkNotifier notifier);
  void Notify(const LinkEvent& event) const;
  // Called on a worker's thread as its last act, once IsRunning is false
  // for it: an owner that sleeps until there is work learns that nothing
  // may run any more. Set before any worker starts; must not block.
  void SetWorkerEndedHook(std::function<void()> hook);

  // Resets the worker's stop event and runs `body` on a new thread. A worker
  // of the same kind still running is stopped and joined first.
  void StartWorker(Worker worker, std::function<void()> body);
  // Sets the stop events of the given workers and joins them.
  void StopWorkers(std::initializer_list<Worker> workers);
  void StopAllWorkers() { StopWorkers(kAllWorkers); }
  // True while the worker's thread has not finished its body.
  bool IsRunning(Worker worker) const;

 private:
  struct Slot {
    std::thread thread;
    std::atomic<bool> running{false};  // set before start, cleared by the thread at its end
  };
  Slot slots_[4];  // indexed by Worker; touched by the owner's thread only (but `running`)
  LinkNotifier notifier_;
  std::function<void()> workerEnded_;  // set while no worker runs, called by the workers
  std::timed_mutex txLock_;  // guards TxFrame and GearCode
};

}  // namespace scooter
