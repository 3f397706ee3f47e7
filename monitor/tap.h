// A tap: one adapter whose RX sits on one wire of a real line. It hears one
// direction and never writes. Its thread finds out what the wire carries
// (DetectLine), then reads the frames back to back and reports each one, the
// bytes it passed over, its silences, and its end into a TapQueue.
//
// Thread contract
// - The run's thread opens the device (OpenTap), starts the tap's thread
//   (Tap::Start), and later sets the stop event and joins it (Tap::Stop);
//   only then does it restore and close the device.
// - The tap's thread alone uses the device while it runs (rates, purge,
//   reads; with TapPlan::reconnect also closing a device that went away and
//   opening it again when it is back) and only pushes into the TapQueue; it
//   never holds the queue's lock while it notifies.
// - TapQueue is shared by every tap's thread (producers) and the run's
//   thread (the one consumer); its mutex guards all of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/frame_log.h"
#include "link/line_detect.h"
#include "protocol/frame.h"
#include "protocol/protocol_description.h"
#include "serial/serial_device.h"
#include "serial/stop_event.h"

namespace scooter::monitor {

using Clock = std::chrono::steady_clock;

// What a tap's thread reports, in the order it happened on that tap.
struct TapReport {
  enum class Kind {
    Detected,  // the line recognised (or, detection only, the nearest search)
    Frame,     // a whole frame whose start bytes and checksum hold
    Noise,     // bytes passed over since the last report of them
    Silence,   // nothing came for `silence`; the tap hunts on
    Lost,      // the device went away; without TapPlan::reconnect the tap's
               // thread has ended, with it the tap waits for `waitingFor`
    Back,      // the device waited for is open again after `gap`
    Ended,     // the tap's thread has ended (stopped, or its search is over)
  };
  Kind kind = Kind::Frame;
  std::size_t tap = 0;  // 0-based
  Clock::time_point time{};
  // Frame: its record, the bytes as on the wire under the protocol the tap
  // detected, read as the side that receives them reads them (so its
  // direction is the one detected: DirectionOf), checked by the tap's reader
  // and unmasked and decoded where the tap read it (HeardFrame gives it its
  // time, tap and number).
  FrameLogEntry record{};
  // Noise: bytes passed over and candidates whose checksum failed, since the
  // last Noise report.
  std::uint64_t noiseBytes = 0;
  std::uint64_t badChecksums = 0;
  std::chrono::milliseconds silence{0};
  std::optional<LineDetection> detection;  // Detected
  // Lost, with TapPlan::reconnect: the name the device is waited for under
  // (see ReopenNameOf); "" without reconnect.
  std::string waitingFor;
  // Back: the device now behind that name, and how long it was away.
  std::string device;
  std::chrono::milliseconds gap{0};
};

// The reports of every tap, for the run's thread. Bounded in memory: while
// kMaxQueued reports wait (some 2 MiB, whatever a report holds inline), a
// tap's newest frame is dropped and counted for its tap, and its noise is
// added up and queued as one report once there is room again, before that
// tap's next report. A listener drops what it hears now rather than what it
// already holds: the frames shown stay a run without holes but for the
// counted ones, and the tap's thread never waits for the run. The other
// reports (detected, silence, lost, back, ended) come at most once a
// detection or a silence and are never dropped.
class TapQueue {
 public:
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{2} << 20;
  static constexpr std::size_t kMaxQueued = kMaxQueuedBytes / sizeof(TapReport);

  void Push(TapReport report);
  // Waits up to `wait` for reports or a Wake, then moves all that wait into
  // `out`.
  void TakeAll(std::vector<TapReport>& out, std::chrono::milliseconds wait);
  // Ends the TakeAll that waits, or the next one, at once: a stop signal
  // calls it (from the signals' watcher thread).
  void Wake();
  // The frames dropped since the last call, by tap (0-based; shorter than
  // the taps when the last ones dropped none).
  std::vector<std::uint64_t> TakeDropped();

 private:
  // Moves a tap's held noise into reports_ (with the lock held).
  void Release(std::size_t tap);

  std::mutex mutex_;               // guards reports_, dropped_ and heldNoise_
  std::condition_variable ready_;  // reports_ gained one, or woken_ was set
  bool woken_ = false;
  std::deque<TapReport> reports_;
  std::vector<std::uint64_t> dropped_;                // frames dropped per tap since TakeDropped
  std::vector<std::optional<TapReport>> heldNoise_;  // per tap: noise added up while full
};

// Opens a tap's device, exclusively as every port is, and read-only: a
// listener must never put a byte on the line it hears.
std::unique_ptr<SerialDevice> OpenTap(const std::string& path, std::string& reason);

// How a tap runs.
struct TapPlan {
  // Detection only: the thread ends once it recognised the line (one
  // Detected report), or at the deadline with the nearest search it made.
  bool detectOnly = false;
  // The end of the run (Clock::time_point::max() for none); detection gives
  // up by then.
  Clock::time_point deadline = Clock::time_point::max();
  // A device that goes away is waited for under the name it comes back
  // under, looked for every kReopenPoll, opened again and listened to at
  // the rate it had (Lost, then Back); without it the loss ends the tap.
  bool reconnect = false;
};

// How often a tap that lost its device looks for it.
inline constexpr std::chrono::milliseconds kReopenPoll{200};

// A line that changes under a listening tap (another protocol, another
// rate, the wire moved) shows as bytes that form no frame; after this many
// frames' worth of them (the longest frame heard on the line) with no good
// frame among them, or such bytes for
// this many silences' time, the tap detects the line again, trying its
// rate first, and tells it only if it changed. A line that just goes quiet
// is listened to on.
inline constexpr std::uint64_t kRedetectAfterFrames = 16;
inline constexpr int kRedetectAfterSilences = 2;

class Tap {
 public:
  Tap(std::size_t index, std::unique_ptr<SerialDevice> device) : index_(index), device_(std::move(device)) {}
  ~Tap() { Stop(); }
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  // Run on the run's thread: it also takes the name a lost device would be
  // waited for under, while the device is still there to be named.
  void Start(TapQueue& queue, TapPlan plan);
  // Sets the stop event and joins the thread (if it runs).
  void Stop();
  // After Stop: writes the settings the port had at open back and closes it.
  void Close();

 private:
  void Run(TapQueue& queue, TapPlan plan);
  // Reads frames at the rate detected until the line seems to have changed
  // (true: detect again) or the tap stops or is lost (false).
  bool Listen(TapQueue& queue, const LineDetection& detected);
  // The device went away: tells so and, with reconnect, closes it and waits
  // for it to be back (true, told too) or for the stop event (false).
  bool AwaitReturn(TapQueue& queue, const TapPlan& plan);

  const std::size_t index_;
  std::unique_ptr<SerialDevice> device_;  // null while a lost one is waited for
  std::string reopenName_;                // set by Start with TapPlan::reconnect
  StopEvent stop_;
  std::thread thread_;
};

}  // namespace scooter::monitor
