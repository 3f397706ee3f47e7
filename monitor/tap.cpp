#include "monitor/tap.h"

#include <algorithm>
#include <utility>

#include "link/link_workers.h"
#include "link/serial_port.h"
#include "serial/port_names.h"

namespace scooter::monitor {

std::unique_ptr<SerialDevice> OpenTap(const std::string& path, std::string& reason) {
  return SerialDevice::Open(path, reason, SerialDevice::Access::ReadOnly);
}

using namespace std::chrono_literals;

void TapQueue::Push(TapReport report) {
  {
    std::lock_guard guard(mutex_);
    const std::size_t tap = report.tap;
    const bool bounded = report.kind == TapReport::Kind::Frame || report.kind == TapReport::Kind::Noise;
    if (bounded && reports_.size() >= kMaxQueued) {
      if (report.kind == TapReport::Kind::Frame) {
        if (dropped_.size() <= tap) dropped_.resize(tap + 1);
        ++dropped_[tap];
        return;
      }
      if (heldNoise_.size() <= tap) heldNoise_.resize(tap + 1);
      std::optional<TapReport>& held = heldNoise_[tap];
      if (!held) {
        held = std::move(report);
      } else {
        held->time = report.time;
        held->noiseBytes += report.noiseBytes;
        held->badChecksums += report.badChecksums;
      }
      return;
    }
    Release(tap);
    reports_.push_back(std::move(report));
  }
  ready_.notify_one();
}

void TapQueue::Release(std::size_t tap) {
  if (tap >= heldNoise_.size() || !heldNoise_[tap]) return;
  reports_.push_back(std::move(*heldNoise_[tap]));
  heldNoise_[tap].reset();
}

void TapQueue::TakeAll(std::vector<TapReport>& out, std::chrono::milliseconds wait) {
  std::unique_lock guard(mutex_);
  ready_.wait_for(guard, wait, [this] { return !reports_.empty() || woken_; });
  woken_ = false;
  // Noise held back came after everything that waits, on its tap.
  for (std::size_t tap = 0; tap < heldNoise_.size(); ++tap) Release(tap);
  std::move(reports_.begin(), reports_.end(), std::back_inserter(out));
  reports_.clear();
}

void TapQueue::Wake() {
  {
    std::lock_guard guard(mutex_);
    woken_ = true;
  }
  ready_.notify_one();
}

std::vector<std::uint64_t> TapQueue::TakeDropped() {
  std::lock_guard guard(mutex_);
  std::vector<std::uint64_t> dropped = std::move(dropped_);
  dropped_.clear();
  return dropped;
}

void Tap::Start(TapQueue& queue, TapPlan plan) {
  stop_.Reset();
  reopenName_ = plan.reconnect && device_ ? ReopenNameOf(device_->Path()) : std::string();
  thread_ = std::thread([this, &queue, plan] { Run(queue, plan); });
}

void Tap::Stop() {
  stop_.Set();
  if (thread_.joinable()) thread_.join();
}

void Tap::Close() {
  if (!device_) return;
  device_->RestoreSettings();
  device_->Close();
}

namespace {

// One detection at most this long, so that a run without an end still
// reports a line that carries nothing it knows, and tries again.
constexpr std::chrono::milliseconds kDetectionRound{30000};

// A search shorter than this heard nothing (a window lasts a second at least).
constexpr std::chrono::milliseconds kQuickSearch{1000};

std::chrono::milliseconds Left(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return kDetectionRound;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return std::clamp(left, 0ms, kDetectionRound);
}

}  // namespace

void Tap::Run(TapQueue& queue, TapPlan plan) {
  const auto report = [&](TapReport::Kind kind) {
    TapReport r;
    r.kind = kind;
    r.tap = index_;
    r.time = Clock::now();
    return r;
  };
  // --detect: the search that came nearest, told when none recognised
  // anything by the deadline.
  std::optional<LineDetection> best;
  bool told = false;
  // The line last told: a line heard again as it was (a pause, the same
  // rate) is not told again.
  std::optional<LineDetection> last;
  for (;;) {
    const std::chrono::milliseconds left = Left(plan.deadline);
    if (stop_.IsSet() || left <= 0ms) break;
    DetectOptions options;
    options.deadline = left;
    if (last) options.first = last->rate;  // a changed line most likely kept its rate
    const Clock::time_point started = Clock::now();
    LineDetection detection = DetectLine(*device_, stop_, options);
    if (detection.end == DetectEnd::Lost) {
      if (AwaitReturn(queue, plan)) continue;  // the device back: its line detected anew
      break;
    }
    if (detection.end == DetectEnd::Stopped) break;
    if (detection.Recognised()) {
      const bool same = last && last->rate == detection.rate && last->heard.protocol == detection.heard.protocol &&
                        last->heard.direction == detection.heard.direction;
      if (!same) {
        TapReport detected = report(TapReport::Kind::Detected);
        detected.detection = detection;
        queue.Push(std::move(detected));
      }
      last = detection;
      told = true;
      if (plan.detectOnly) break;
      bool again = Listen(queue, detection);
      // A device back after a loss carries the line it carried: listened to
      // at the rate it had, and detected anew only if that has changed.
      while (!again && device_->Lost()) {
        if (!AwaitReturn(queue, plan)) break;
        std::string ignored;
        again = !device_->Apply(LineSettings{.baud = static_cast<unsigned>(detection.rate)}, ignored) ||
                Listen(queue, detection);
      }
      if (again) continue;
      break;
    }
    // Nothing recognised: the tap searches on until the run ends (all the
    // rates may have been tried well before it).
    const auto nearer = [](const LineRecognition& a, const LineRecognition& b) {
      return a.goodChecksums != b.goodChecksums ? a.goodChecksums > b.goodChecksums : a.frames > b.frames;
    };
    if (!best || nearer(detection.heard, best->heard)) best = detection;
    // A search ends that soon only where the driver refused every rate:
    // the next one waits, or it would spin.
    if (Clock::now() - started < kQuickSearch) stop_.WaitFor(kQuickSearch);
  }
  // A loss without reconnect was the tap's last word.
  if (!device_ && !plan.reconnect) return;
  if (plan.detectOnly && !told && best) {
    TapReport detected = report(TapReport::Kind::Detected);
    detected.detection = std::move(best);
    queue.Push(std::move(detected));
  }
  queue.Push(report(TapReport::Kind::Ended));
}

bool Tap::AwaitReturn(TapQueue& queue, const TapPlan& plan) {
  const Clock::time_point lostAt = Clock::now();
  TapReport lost;
  lost.kind = TapReport::Kind::Lost;
  lost.tap = index_;
  lost.time = lostAt;
  lost.waitingFor = plan.reconnect ? reopenName_ : std::string();
  queue.Push(std::move(lost));
  // Its settings cannot go back to a device that is gone; closed as it is.
  device_->Close();
  device_.reset();
  if (!plan.reconnect) return false;
  while (!stop_.WaitFor(kReopenPoll)) {
    if (!MayBeBack(reopenName_)) continue;
    std::string reason;
    std::unique_ptr<SerialDevice> device = OpenTap(reopenName_, reason);
    if (!device) continue;  // there, but not ready yet (udev still at it)
    device_ = std::move(device);
    TapReport back;
    back.kind = TapReport::Kind::Back;
    back.tap = index_;
    back.time = Clock::now();
    back.device = ResolvedDevice(device_->Path());
    back.gap = std::chrono::duration_cast<std::chrono::milliseconds>(back.time - lostAt);
    queue.Push(std::move(back));
    return true;
  }
  return false;
}

bool Tap::Listen(TapQueue& queue, const LineDetection& detected) {
  const ProtocolDescription& protocol = *detected.heard.protocol;
  const Direction direction = detected.heard.direction;
  // The reader reads what the side that receives this direction reads.
  const LinkRole role = direction == Direction::Request ? LinkRole::Controller : LinkRole::Display;
  const FrameShape& shape = protocol.Shape(direction);
  // A silence is as long as a detection's window at this rate: at least a
  // second, and several frames' time on a slow line.
  const std::chrono::milliseconds silence = DefaultWindow(detected.rate);
  AlignedFrameReader reader(protocol, role);
  // The line's frames are measured by the longest heard on it: a frame whose
  // length travels in it may be anything from the shape's shortest to 255
  // bytes, and a few bad frames of a line of long ones must not read as a
  // line that changed, nor a line of short ones wait for 255-byte frames.
  std::size_t frameBytes = std::max(shape.length, detected.heard.longest);
  // The reader hands control back after a frame's worth of bytes without
  // a frame, so bytes that trickle in (a line now faster than this rate,
  // read as a few framing-error bytes a frame) are judged by time too.
  std::uint64_t chunk = frameBytes;
  std::uint64_t skipLimit = kRedetectAfterFrames * frameBytes;
  std::uint64_t skippedTold = 0, badTold = 0;
  std::uint64_t skippedSinceFrame = 0;  // bytes without a frame since the last frame or quiet
  Clock::time_point garbledSince{};     // when the first of them came
  bool silent = false;

  // Bytes passed over since the last report: told before the frame or
  // silence that follows them, so they stand where they were on the line.
  const auto tellNoise = [&](Clock::time_point now) {
    if (reader.Skipped() == skippedTold && reader.BadChecksums() == badTold) return;
    TapReport noise;
    noise.kind = TapReport::Kind::Noise;
    noise.tap = index_;
    noise.time = now;
    noise.noiseBytes = reader.Skipped() - skippedTold;
    noise.badChecksums = reader.BadChecksums() - badTold;
    skippedTold = reader.Skipped();
    badTold = reader.BadChecksums();
    queue.Push(std::move(noise));
  };

  for (;;) {
    const std::uint64_t skippedBefore = reader.Skipped();
    const HuntResult r = reader.Next(*device_, stop_, silence, chunk);
    const Clock::time_point now = Clock::now();
    tellNoise(now);
    const std::uint64_t skipped = reader.Skipped() - skippedBefore;
    if (skipped > 0 && skippedSinceFrame == 0) garbledSince = now;
    skippedSinceFrame += skipped;
    switch (r) {
      case HuntResult::Found: {
        const std::size_t length = std::min(FrameLengthOf(shape, reader.Current()), kMaxFrameLength);
        if (length > frameBytes) {
          frameBytes = length;
          chunk = frameBytes;
          skipLimit = kRedetectAfterFrames * frameBytes;
        }
        TapReport frame;
        frame.kind = TapReport::Kind::Frame;
        frame.tap = index_;
        frame.time = now;
        frame.record = MakeFrameLogEntry(0, FrameDirection::Rx, role, protocol.kind, reader.Current().data(), length,
                                         reader.CurrentVerdict());
        queue.Push(std::move(frame));
        skippedSinceFrame = 0;
        silent = false;
        continue;
      }
      case HuntResult::Stopped: return false;
      case HuntResult::Lost: return false;
      case HuntResult::TimedOut:
        // A line gone quiet (a display asleep, a controller rebooting) is
        // listened to on at its rate, to be heard at once when it is back.
        if (skipped == 0) skippedSinceFrame = 0;
        if (skipped < chunk && !silent) {
          TapReport quiet;
          quiet.kind = TapReport::Kind::Silence;
          quiet.tap = index_;
          quiet.time = now;
          quiet.silence = silence;
          queue.Push(std::move(quiet));
          silent = true;
        }
        break;
    }
    // Bytes that keep coming and form no frame: the line is no longer what
    // it was.
    if (skippedSinceFrame >= skipLimit) return true;
    if (skippedSinceFrame > 0 && now - garbledSince >= kRedetectAfterSilences * silence) return true;
  }
}

}  // namespace scooter::monitor
