// What Dozor makes of its taps' reports, without widgets or JSON: the frames
// numbered in the order they happened, each response paired with the
// request it answers, and what is known of each tap (its detection, what it
// heard, whether its port is away). The window and the headless runner both
// feed their reports through one DozorCore and render what it gives back,
// so the two can never number, pair or count differently.
//
// Everything here runs on the thread that drains the TapQueue.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/line_detect.h"
#include "monitor/tap.h"

namespace scooter::monitor {

// A controller answers a request within tens of milliseconds; a response
// that began longer after the last request (its last byte heard, less its
// time on the line at its tap's rate) answers none that was heard.
inline constexpr std::chrono::milliseconds kReplyWindow{1000};

// What is known of one tap in a run.
struct TapTally {
  std::string port;                        // as given
  std::optional<LineDetection> detection;  // the last told
  std::uint64_t frames = 0;
  std::uint64_t badChecksums = 0;
  std::uint64_t noiseBytes = 0;
  std::uint64_t timeouts = 0;
  // Frames the tap read that were not shown: dropped while the reports
  // waiting passed their bound (TapQueue), or, headless, frame lines
  // standard output could not take.
  std::uint64_t framesDropped = 0;
  // Its port went away and is not back; `waitingFor` names what it is
  // waited for under ("" when the loss ended the tap).
  bool lost = false;
  std::string waitingFor;
  bool ended = false;  // its thread has ended (stopped, search over, or port gone for good)
};

// What one report did.
struct DozorStep {
  enum class Kind {
    Ignored,   // a report of a tap the run does not have
    Frame,     // numbered, and paired when it answers a request
    Noise,     // counted
    Silence,   // counted
    Detected,  // the tap's detection as told now (first, or after the line changed)
    Away,      // the tap's port went away and is waited for
    Gone,      // the tap's port went away and the tap ended
    Back,      // the port waited for is open again
    Ended,     // the tap's thread ended
  };
  Kind kind = Kind::Ignored;
  std::size_t tap = 0;  // as told: 1 for the first port
  // Frame: its number from 0, its wall clock (ms since 1970) and, for a
  // response, the request it answers and the ms between the two.
  std::uint64_t index = 0;
  std::int64_t timeMs = 0;
  std::optional<std::uint64_t> replyTo;
  std::optional<std::int64_t> gapMs;
  bool firstGone = false;  // Gone: no other tap of the run had gone before
};

// The record of a Frame report, with the time, the tap, the number and the
// pairing its step gave it: what the frame line and the log window render.
FrameLogEntry HeardFrame(const TapReport& report, const DozorStep& step);

// Reports from two taps reach the queue in the order their threads got to
// it; ordered by when they happened, a response read just after its request
// never comes first. Each tap's own reports keep their order.
void OrderReports(std::vector<TapReport>& batch);

class DozorCore {
 public:
  // A run on these ports, tap 1 first, started at `start` (the steady
  // clock), which was `wallStartMs` on the wall clock. The taps of the run
  // before are forgotten, and so is its last request; the frames' numbers
  // go on, so that a window's log holds every run under one numbering.
  void Begin(const std::vector<std::string>& ports, Clock::time_point start, std::int64_t wallStartMs);

  // Reports in the order they happened (see OrderReports).
  DozorStep Take(const TapReport& report);

  // Frames of `tap` (0-based) that were dropped: counted in its tally.
  void CountDropped(std::size_t tap, std::uint64_t frames);
  // TapQueue::TakeDropped's figures, counted; returns their sum.
  std::uint64_t CountDropped(const std::vector<std::uint64_t>& byTap);

  const std::vector<TapTally>& Taps() const { return taps_; }

  // The wall clock of a moment of the run: the wall clock at the start plus
  // the steady time since, so that the frames' times never go back.
  std::int64_t WallMs(Clock::time_point time) const;

 private:
  struct LastRequest {
    std::uint64_t index;
    std::size_t tap;
    Clock::time_point time;
  };
  void Number(const TapReport& report, DozorStep& step);

  std::vector<TapTally> taps_;
  std::optional<LastRequest> lastRequest_;
  std::uint64_t nextIndex_ = 0;
  bool gone_ = false;  // a tap of this run has gone for good
  Clock::time_point start_{};
  std::int64_t wallStartMs_ = 0;
};

}  // namespace scooter::monitor
