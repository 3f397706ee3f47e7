#include "link/line_detect.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>

#include "serial/baud_ladder.h"
#include "serial/serial_device.h"
#include "serial/stop_event.h"

namespace scooter {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The registry, reached from this one place: the built-in protocols and
// any registered since.
std::vector<const ProtocolDescription*> RegisteredProtocols() { return Protocols(); }

// A frame shape can be told from noise only by its start bytes and its
// checksum: the test mode has neither and is never a candidate.
bool CanBeRecognised(const FrameShape& shape) { return shape.startCount > 0 && shape.checksum != Checksum::None; }

struct Candidate {
  const ProtocolDescription* protocol;
  Direction direction;
};

std::vector<Candidate> Candidates() {
  std::vector<Candidate> candidates;
  for (const ProtocolDescription* protocol : RegisteredProtocols()) {
    for (Direction direction : {Direction::Request, Direction::Response}) {
      if (CanBeRecognised(protocol->Shape(direction))) candidates.push_back({protocol, direction});
    }
  }
  return candidates;
}

LineRecognition Scan(const Candidate& candidate, std::span<const std::uint8_t> bytes) {
  const FrameShape& shape = candidate.protocol->Shape(candidate.direction);
  LineRecognition r{.protocol = candidate.protocol, .direction = candidate.direction, .bytes = bytes.size()};
  const auto startBytes = std::span(shape.start).first(shape.startCount);
  std::size_t at = 0;
  while (at + shape.length <= bytes.size()) {
    const auto here = bytes.subspan(at, shape.length);
    if (!std::equal(startBytes.begin(), startBytes.end(), here.begin())) {
      ++at;
      continue;
    }
    Frame frame{};
    std::copy(here.begin(), here.end(), frame.begin());
    ++r.frames;
    if (ChecksumHolds(*candidate.protocol, candidate.direction, frame)) {
      ++r.goodChecksums;
      r.covered += shape.length;
      at += shape.length;
    } else {
      // A start byte inside a frame of another kind, or a frame hit by noise:
      // the real frame may begin one byte on.
      ++r.badChecksums;
      ++at;
    }
  }
  return r;
}

// Strictly more evidence: more good frames, then more bytes covered.
bool Better(const LineRecognition& a, const LineRecognition& b) {
  if (a.goodChecksums != b.goodChecksums) return a.goodChecksums > b.goodChecksums;
  return a.covered > b.covered;
}

bool Passes(const LineRecognition& r) {
  return r.goodChecksums >= kMinGoodFrames && r.covered * 100 >= r.bytes * kMinCoveredPercent;
}

// Room for a whole window at the ladder's top rate (11 520 bytes a second).
constexpr std::size_t kMaxWindowBytes = 32 * 1024;

enum class ListenEnd { WindowOver, Recognised, DeadlinePassed, Stopped, Lost };

// Gathers bytes until what came is recognised, the window or the deadline
// ends, the stop event is set or the device goes away; `heard` is the
// recognition of everything gathered.
ListenEnd Listen(SerialDevice& device, const StopEvent& stop, Clock::time_point windowEnd,
                 Clock::time_point deadline, LineRecognition& heard) {
  // Recognition runs once per shortest frame at most, not once per byte: at
  // the top rates a window holds thousands of bytes.
  std::size_t shortest = kMaxFrameLength;
  for (const Candidate& c : Candidates()) shortest = std::min(shortest, c.protocol->Shape(c.direction).length);

  std::vector<std::uint8_t> bytes(kMaxWindowBytes);
  std::size_t held = 0;
  heard = Recognise({});
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return ListenEnd::DeadlinePassed;
    if (now >= windowEnd || held == bytes.size()) return ListenEnd::WindowOver;
    const auto wait = std::chrono::ceil<milliseconds>(std::min(windowEnd, deadline) - now);
    std::size_t got = 0;
    const ReadResult result = device.ReadAtLeast(bytes.data() + held, std::min(shortest, bytes.size() - held),
                                                 bytes.size() - held, got, wait, &stop);
    if (got > 0) {
      held += got;
      heard = Recognise(std::span(bytes.data(), held));
      if (heard.recognised) return ListenEnd::Recognised;
    }
    if (result == ReadResult::Stopped) return ListenEnd::Stopped;
    if (result == ReadResult::Lost) return ListenEnd::Lost;
  }
}

bool SameKind(const LineRecognition& a, const LineRecognition& b) {
  return a.protocol == b.protocol && a.direction == b.direction;
}

// The trial with most evidence, for a search that recognised nothing.
LineRecognition BestHeard(const std::vector<RateTrial>& tried) {
  LineRecognition best;
  for (const RateTrial& t : tried) {
    if (t.heard.protocol && (!best.protocol || Better(t.heard, best))) best = t.heard;
  }
  return best;
}

LineDetection Ended(DetectEnd end, std::vector<RateTrial> tried) {
  LineDetection d{.end = end, .heard = BestHeard(tried), .tried = std::move(tried)};
  return d;
}

LineDetection Found(const RateTrial& trial, std::vector<RateTrial> tried) {
  return {.end = DetectEnd::Recognised, .rate = trial.rate, .heard = trial.heard, .tried = std::move(tried)};
}

}  // namespace

LineRecognition Recognise(std::span<const std::uint8_t> bytes) {
  LineRecognition best{.bytes = bytes.size()};
  for (const Candidate& candidate : Candidates()) {
    const LineRecognition r = Scan(candidate, bytes);
    if (r.frames == 0) continue;
    if (!best.protocol || Better(r, best)) best = r;
  }
  best.recognised = best.protocol && Passes(best);
  return best;
}

std::vector<std::int32_t> RatesToTry() {
  std::vector<std::int32_t> rates;
  const auto add = [&rates](std::int32_t rate) {
    if (rate > 0 && std::find(rates.begin(), rates.end(), rate) == rates.end()) rates.push_back(rate);
  };
  for (const Candidate& c : Candidates()) add(c.protocol->openBaud);
  for (std::int32_t rate : kBaudLadder) add(rate);
  return rates;
}

milliseconds DefaultWindow(std::int32_t rate) {
  constexpr milliseconds kAtLeast{1000};
  constexpr std::int64_t kFrames = 6;
  constexpr std::int64_t kBitsPerByte = 10;  // start, 8 data, stop
  std::size_t longest = 0;
  for (const Candidate& c : Candidates()) longest = std::max(longest, c.protocol->Shape(c.direction).length);
  if (rate <= 0) return kAtLeast;
  const milliseconds onTheLine{kFrames * static_cast<std::int64_t>(longest) * kBitsPerByte * 1000 / rate};
  return std::max(kAtLeast, onTheLine);
}

LineDetection DetectLine(SerialDevice& device, const StopEvent& stop, const DetectOptions& options) {
  const auto deadline = Clock::now() + options.deadline;
  const std::vector<std::int32_t> rates = options.rates.empty() ? RatesToTry() : options.rates;
  std::deque<std::int32_t> order(rates.begin(), rates.end());
  std::vector<RateTrial> tried;
  const auto wasTried = [&tried](std::int32_t rate) {
    return std::any_of(tried.begin(), tried.end(), [rate](const RateTrial& t) { return t.rate == rate; });
  };
  // Recognised at a rate other than the protocol's own, while the own rate
  // is being tried.
  std::optional<RateTrial> pending;
  const auto answerPending = [&]() {
    std::string error;
    device.Apply(LineSettings{.baud = static_cast<unsigned>(pending->rate)}, error);
    return Found(*pending, std::move(tried));
  };

  while (!order.empty()) {
    const std::int32_t rate = order.front();
    order.pop_front();
    if (wasTried(rate)) continue;
    if (stop.IsSet()) return Ended(DetectEnd::Stopped, std::move(tried));
    if (device.Lost()) return Ended(DetectEnd::Lost, std::move(tried));
    if (Clock::now() >= deadline) {
      if (pending) return answerPending();
      return Ended(DetectEnd::DeadlinePassed, std::move(tried));
    }

    RateTrial trial{.rate = rate};
    std::string error;
    trial.applied = device.Apply(LineSettings{.baud = static_cast<unsigned>(rate)}, error);
    if (!trial.applied) {
      tried.push_back(trial);
      if (pending) return answerPending();
      continue;
    }
    device.Purge();  // bytes gathered at the previous rate are not this rate's
    const milliseconds window = options.window.count() > 0 ? options.window : DefaultWindow(rate);
    const ListenEnd end = Listen(device, stop, Clock::now() + window, deadline, trial.heard);
    tried.push_back(trial);

    if (end == ListenEnd::Stopped) return Ended(DetectEnd::Stopped, std::move(tried));
    if (end == ListenEnd::Lost) return Ended(DetectEnd::Lost, std::move(tried));
    if (pending) {
      if (trial.heard.recognised && SameKind(trial.heard, pending->heard)) return Found(trial, std::move(tried));
      return answerPending();
    }
    if (trial.heard.recognised) {
      const std::int32_t own = trial.heard.protocol->openBaud;
      if (own > 0 && own != rate && !wasTried(own)) {
        pending = trial;
        order.push_front(own);
        continue;
      }
      return Found(trial, std::move(tried));
    }
    if (end == ListenEnd::DeadlinePassed) return Ended(DetectEnd::DeadlinePassed, std::move(tried));
  }
  return Ended(DetectEnd::NothingRecognised, std::move(tried));
}

LineDetection ListenAtCurrentRate(SerialDevice& device, const StopEvent& stop, milliseconds window) {
  const auto until = Clock::now() + window;
  RateTrial trial{.rate = static_cast<std::int32_t>(device.CurrentRate()), .applied = true};
  const ListenEnd end = Listen(device, stop, until, until, trial.heard);
  DetectEnd detectEnd = DetectEnd::NothingRecognised;
  if (end == ListenEnd::Recognised) detectEnd = DetectEnd::Recognised;
  if (end == ListenEnd::Stopped) detectEnd = DetectEnd::Stopped;
  if (end == ListenEnd::Lost) detectEnd = DetectEnd::Lost;
  return {.end = detectEnd, .rate = trial.rate, .heard = trial.heard, .tried = {trial}};
}

}  // namespace scooter
