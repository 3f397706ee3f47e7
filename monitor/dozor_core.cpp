#include "monitor/dozor_core.h"

#include <algorithm>
#include <utility>

namespace scooter::monitor {

FrameLogEntry HeardFrame(const TapReport& report, const DozorStep& step) {
  FrameLogEntry entry = report.record;
  entry.timeMs = step.timeMs;
  entry.tap = static_cast<std::uint8_t>(step.tap);
  entry.index = step.index;
  if (step.replyTo) {
    entry.replyTo = static_cast<std::int64_t>(*step.replyTo);
    entry.gapMs = step.gapMs.value_or(0);
  }
  return entry;
}

void OrderReports(std::vector<TapReport>& batch) {
  std::stable_sort(batch.begin(), batch.end(),
                   [](const TapReport& a, const TapReport& b) { return a.time < b.time; });
}

void DozorCore::Begin(const std::vector<std::string>& ports, Clock::time_point start, std::int64_t wallStartMs) {
  taps_.clear();
  for (const std::string& port : ports) {
    TapTally tally;
    tally.port = port;
    taps_.push_back(std::move(tally));
  }
  lastRequest_.reset();
  gone_ = false;
  start_ = start;
  wallStartMs_ = wallStartMs;
}

std::int64_t DozorCore::WallMs(Clock::time_point time) const {
  return wallStartMs_ + std::chrono::duration_cast<std::chrono::milliseconds>(time - start_).count();
}

DozorStep DozorCore::Take(const TapReport& report) {
  DozorStep step;
  if (report.tap >= taps_.size()) return step;
  step.tap = report.tap + 1;
  TapTally& tally = taps_[report.tap];
  switch (report.kind) {
    case TapReport::Kind::Frame:
      step.kind = DozorStep::Kind::Frame;
      ++tally.frames;
      Number(report, step);
      break;
    case TapReport::Kind::Noise:
      step.kind = DozorStep::Kind::Noise;
      tally.noiseBytes += report.noiseBytes;
      tally.badChecksums += report.badChecksums;
      break;
    case TapReport::Kind::Silence:
      step.kind = DozorStep::Kind::Silence;
      ++tally.timeouts;
      break;
    case TapReport::Kind::Detected:
      step.kind = DozorStep::Kind::Detected;
      tally.detection = report.detection;
      break;
    case TapReport::Kind::Lost:
      tally.lost = true;
      tally.waitingFor = report.waitingFor;
      if (!report.waitingFor.empty()) {
        step.kind = DozorStep::Kind::Away;
        break;
      }
      step.kind = DozorStep::Kind::Gone;
      tally.ended = true;
      step.firstGone = !gone_;
      gone_ = true;
      break;
    case TapReport::Kind::Back:
      step.kind = DozorStep::Kind::Back;
      tally.lost = false;
      tally.waitingFor.clear();
      break;
    case TapReport::Kind::Ended:
      step.kind = DozorStep::Kind::Ended;
      tally.ended = true;
      break;
  }
  return step;
}

void DozorCore::CountDropped(std::size_t tap, std::uint64_t frames) {
  if (tap < taps_.size()) taps_[tap].framesDropped += frames;
}

std::uint64_t DozorCore::CountDropped(const std::vector<std::uint64_t>& byTap) {
  std::uint64_t sum = 0;
  for (std::size_t tap = 0; tap < byTap.size(); ++tap) {
    CountDropped(tap, byTap[tap]);
    sum += byTap[tap];
  }
  return sum;
}

namespace {

// How long a frame of `bytes` takes on a line at `rate` (10 bits a byte);
// zero where the rate is not known.
Clock::duration OnTheLine(std::size_t bytes, std::int32_t rate) {
  if (rate <= 0) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(
      static_cast<std::int64_t>(bytes) * 10 * 1'000'000 / rate));
}

}  // namespace

// A response answers the newest request heard on another tap (a tap hears
// one wire) within kReplyWindow; every response heard until the next
// request answers the same one. A frame is heard when its last byte comes,
// and a long response at a slow rate (255 bytes at 1200 baud take over two
// seconds) ends long after its controller began to answer: the window
// counts to the response's first byte.
void DozorCore::Number(const TapReport& report, DozorStep& step) {
  step.index = nextIndex_++;
  step.timeMs = WallMs(report.time);
  if (IsRequest(report.record)) {
    lastRequest_ = LastRequest{step.index, report.tap, report.time};
    return;
  }
  if (!lastRequest_ || lastRequest_->tap == report.tap) return;
  const TapTally& tally = taps_[report.tap];
  const std::int32_t rate = tally.detection ? tally.detection->rate : 0;
  const Clock::time_point began = report.time - OnTheLine(report.record.length, rate);
  if (began - lastRequest_->time <= kReplyWindow) {
    step.replyTo = lastRequest_->index;
    step.gapMs = std::chrono::duration_cast<std::chrono::milliseconds>(report.time - lastRequest_->time).count();
  }
}

}  // namespace scooter::monitor
