#include "link/line_detect.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>

#include "protocol/frame_work.h"
#include "serial/baud_ladder.h"
#include "serial/serial_device.h"
#include "serial/stop_event.h"

namespace scooter {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::int64_t kBitsPerByte = 10;  // start, 8 data, stop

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

// The counter of a frame that follows `before` in a run: one on, or two
// (one frame between them was lost to noise).
bool CounterSteps(std::uint8_t before, std::uint8_t after) {
  const auto step = static_cast<std::uint8_t>(after - before);
  return step == 1 || step == 2;
}

LineRecognition Scan(const Candidate& candidate, std::span<const std::uint8_t> bytes) {
  const FrameShape& shape = candidate.protocol->Shape(candidate.direction);
  LineRecognition r{.protocol = candidate.protocol, .direction = candidate.direction, .bytes = bytes.size()};
  const auto startBytes = std::span(shape.start).first(shape.startCount);
  std::size_t credit = kMostScanCredit;
  std::size_t at = 0;
  std::size_t run = 0;          // the run the last good frame belongs to
  std::size_t lastEnd = 0;      // where the last good frame ended
  std::size_t lastLength = 0;   // and how long it was
  std::uint8_t lastCounter = 0;
  const auto moveOn = [&](std::size_t by) {
    at += by;
    credit = std::min(kMostScanCredit, credit + by * kScanCreditPerByte);
  };
  // shape.length is the shortest frame: no frame begins closer to the end.
  while (at + shape.length <= bytes.size()) {
    if (!std::equal(startBytes.begin(), startBytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at))) {
      moveOn(1);
      continue;
    }
    // A length byte out of the shape's range, or one that claims more bytes
    // than are here: no frame to judge at this place.
    const std::size_t length = FrameLengthOf(shape, bytes.subspan(at));
    if (length == 0 || length == kNoFrameLength || length > bytes.size() - at) {
      moveOn(1);
      continue;
    }
    if (length > credit) {
      // The checks of the bytes before have used up what the scan may spend
      // here: passed over, as a frame of noise would be.
      ++r.unchecked;
      moveOn(1);
      continue;
    }
    const auto here = bytes.subspan(at, length);
    credit -= length;
    r.work += length;
    ++r.frames;
    CountFrameWork(FrameWork::Checksum);
    if (!ChecksumMatches(shape.checksum, here)) {
      // A start byte inside a frame of another kind, or a frame hit by noise:
      // the real frame may begin one byte on.
      ++r.badChecksums;
      moveOn(1);
      continue;
    }
    ++r.goodChecksums;
    r.covered += length;
    r.longest = std::max(r.longest, length);
    const std::uint8_t counter = shape.counter ? here[*shape.counter] : 0;
    const bool follows = run > 0 && at - lastEnd <= kMaxRunGapFrames * lastLength &&
                         (!shape.counter || CounterSteps(lastCounter, counter));
    run = follows ? run + 1 : 1;
    r.run = std::max(r.run, run);
    lastCounter = counter;
    lastLength = length;
    moveOn(length);
    lastEnd = at;
  }
  return r;
}

// Strictly more evidence: a longer run, then more good frames, then more
// bytes covered.
bool Better(const LineRecognition& a, const LineRecognition& b) {
  if (a.run != b.run) return a.run > b.run;
  if (a.goodChecksums != b.goodChecksums) return a.goodChecksums > b.goodChecksums;
  return a.covered > b.covered;
}

// The bytes a frame of some candidate begins with.
bool OpensAFrame(std::uint8_t byte) {
  for (const Candidate& c : Candidates()) {
    if (c.protocol->Shape(c.direction).start[0] == byte) return true;
  }
  return false;
}

milliseconds BytesTime(std::size_t bytes, std::int32_t rate) {
  if (rate <= 0) return milliseconds(0);
  return milliseconds(static_cast<std::int64_t>(bytes) * kBitsPerByte * 1000 / rate);
}

struct FrameLengths {
  std::size_t shortest = kMaxFrameLength;
  std::size_t longest = 0;
};

FrameLengths LengthsOfCandidates() {
  FrameLengths l;
  for (const Candidate& c : Candidates()) {
    l.shortest = std::min(l.shortest, c.protocol->Shape(c.direction).length);
    l.longest = std::max(l.longest, LongestFrame(c.protocol->Shape(c.direction)));
  }
  if (l.longest == 0) l.longest = l.shortest;
  return l;
}

// Room for several windows at the ladder's top rate (11 520 bytes a second).
constexpr std::size_t kMaxWindowBytes = 64 * 1024;

enum class ListenEnd { WindowOver, Garbled, Recognised, DeadlinePassed, Stopped, Lost };

// How one rate is heard.
struct ListenPlan {
  std::int32_t rate = 0;  // 0: unknown (nothing judged by time on the line)
  milliseconds window{0};
  Clock::time_point deadline = Clock::time_point::max();
  // Follow the line (good frames and a frame in flight give more time,
  // framing-error bytes end the rate early); otherwise just the window.
  bool follow = true;
};

// Gathers bytes at the rate in force until what came is recognised, the
// rate has had its time, what came is framing-error bytes and nothing else
// (plan.follow), the deadline passes, the stop event is set or the device
// goes away; `heard` is the recognition of everything gathered.
//
// Bytes come in bursts: a device sends a frame back to back and then
// pauses. A burst ends after a few characters' time without a byte (at
// least 40 ms: USB adapters hand bytes over every 16 ms or so).
ListenEnd Listen(SerialDevice& device, const StopEvent& stop, const ListenPlan& plan, LineRecognition& heard) {
  const FrameLengths lengths = LengthsOfCandidates();
  const milliseconds burstGap = std::max(milliseconds(40), BytesTime(3, plan.rate));
  // A first burst that begins this soon may be the rest of a frame the
  // purge cut: it is not judged.
  const milliseconds inFlight = BytesTime(lengths.longest, plan.rate) + burstGap;
  const Clock::time_point started = Clock::now();
  const Clock::time_point cap = plan.follow ? started + kMaxWindowsAtRate * plan.window : started + plan.window;
  Clock::time_point until = started + plan.window;

  std::vector<std::uint8_t> bytes(kMaxWindowBytes);
  std::size_t held = 0, scanned = 0;
  std::size_t goodSeen = 0;
  std::size_t garbageRun = 0;  // framing-error bytes in a row
  std::size_t burst = 0;       // bytes of the burst in progress
  bool burstGarbage = true;    // all of them framing-error bytes
  bool firstBurst = true;
  Clock::time_point burstBegan{};
  heard = Recognise({});
  for (;;) {
    const auto now = Clock::now();
    if (now >= plan.deadline) return ListenEnd::DeadlinePassed;
    if (now >= std::min(until, cap) || held == bytes.size()) return ListenEnd::WindowOver;
    const auto wait = std::max(milliseconds(1), std::chrono::ceil<milliseconds>(
                                                    std::min({until, cap, plan.deadline, now + burstGap}) - now));
    std::size_t got = 0;
    const ReadResult result = device.ReadAtLeast(bytes.data() + held, std::min(lengths.shortest, bytes.size() - held),
                                                 bytes.size() - held, got, wait, &stop);
    const auto after = Clock::now();
    if (got > 0) {
      if (burst == 0) burstBegan = after - BytesTime(got, plan.rate);
      for (std::size_t i = held; i < held + got; ++i) {
        const bool garbage = IsFramingErrorByte(bytes[i]);
        garbageRun = garbage ? garbageRun + 1 : 0;
        burstGarbage = burstGarbage && garbage;
        // A frame may be on its way: it is heard whole.
        if (plan.follow && OpensAFrame(bytes[i])) until = std::max(until, after + inFlight);
      }
      burst += got;
      held += got;
    }
    // Scanned once per shortest frame at most (and once per eighth of what
    // is held: at the top rates a rate's bytes run to thousands), and at the
    // end of a burst.
    const bool silence = result == ReadResult::TimedOut && got == 0;
    if (held - scanned >= std::max(lengths.shortest, held / 8) || (silence && held > scanned)) {
      heard = Recognise(std::span(bytes.data(), held));
      scanned = held;
      if (heard.recognised) return ListenEnd::Recognised;
      if (plan.follow && heard.goodChecksums > goodSeen) until = std::max(until, after + plan.window);
      goodSeen = heard.goodChecksums;
    }
    if (result == ReadResult::Stopped) return ListenEnd::Stopped;
    if (result == ReadResult::Lost) return ListenEnd::Lost;
    // A rate that gave a good frame is not left for framing-error bytes: a
    // glitch on the right rate makes them too.
    if (!plan.follow || goodSeen > 0) continue;
    // Longer than any frame, and no frame's opening byte: read too fast.
    if (garbageRun >= lengths.longest) return ListenEnd::Garbled;
    if (silence && burst > 0) {
      // Shorter than any frame, all framing-error bytes: a frame read too
      // slow.
      const bool judged = !firstBurst || burstBegan - started >= inFlight;
      if (judged && burstGarbage && burst < lengths.shortest) return ListenEnd::Garbled;
      burst = 0;
      burstGarbage = true;
      firstBurst = false;
    }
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

// The rate to come back to: the one that heard a good frame and most
// evidence; 0 when none heard one.
std::int32_t MostPromising(const std::vector<RateTrial>& tried) {
  const RateTrial* best = nullptr;
  for (const RateTrial& t : tried) {
    if (t.heard.goodChecksums == 0) continue;
    if (!best || Better(t.heard, best->heard)) best = &t;
  }
  return best ? best->rate : 0;
}

}  // namespace

std::size_t RunNeeded(const FrameShape& shape) {
  return shape.startCount < 2 && !shape.counter ? kMinGoodFrames + 1 : kMinGoodFrames;
}

LineRecognition Recognise(std::span<const std::uint8_t> bytes) {
  LineRecognition best{.bytes = bytes.size()};
  std::size_t work = 0;
  for (const Candidate& candidate : Candidates()) {
    const LineRecognition r = Scan(candidate, bytes);
    if (r.frames == 0) continue;
    work += r.work;
    if (!best.protocol || Better(r, best)) best = r;
  }
  best.work = work;
  best.recognised = best.protocol && best.run >= RunNeeded(best.protocol->Shape(best.direction));
  return best;
}

bool IsFramingErrorByte(std::uint8_t byte) {
  bool runOfOnes = false;
  for (int zeros = 0; zeros <= 8; ++zeros) {
    if (byte == static_cast<std::uint8_t>(0xFF << zeros)) runOfOnes = true;
  }
  return runOfOnes && !OpensAFrame(byte);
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
  return kAtLeast + BytesTime(2 * LengthsOfCandidates().longest, rate);
}

std::vector<std::int32_t> RatesTried(const LineDetection& detection) {
  std::vector<std::int32_t> rates;
  for (const RateTrial& t : detection.tried) rates.push_back(t.rate);
  return rates;
}

LineDetection DetectLine(SerialDevice& device, const StopEvent& stop, const DetectOptions& options) {
  const auto started = Clock::now();
  const auto deadline = started + options.deadline;
  std::vector<std::int32_t> rates = options.rates.empty() ? RatesToTry() : options.rates;
  if (options.first > 0) {
    rates.erase(std::remove(rates.begin(), rates.end(), options.first), rates.end());
    rates.insert(rates.begin(), options.first);
  }
  std::deque<std::int32_t> order(rates.begin(), rates.end());
  std::vector<RateTrial> tried;
  const auto wasTried = [&tried](std::int32_t rate) {
    return std::any_of(tried.begin(), tried.end(), [rate](const RateTrial& t) { return t.rate == rate; });
  };
  const auto ended = [&](DetectEnd end) {
    LineDetection d{.end = end, .heard = BestHeard(tried), .tried = std::move(tried)};
    d.took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    return d;
  };
  const auto found = [&](const RateTrial& trial) {
    LineDetection d{.end = DetectEnd::Recognised, .rate = trial.rate, .heard = trial.heard, .tried = std::move(tried)};
    d.took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    return d;
  };
  // Recognised at a rate other than the protocol's own, while the own rate
  // is being tried.
  std::optional<RateTrial> pending;
  const auto answerPending = [&]() {
    std::string error;
    device.Apply(LineSettings{.baud = static_cast<unsigned>(pending->rate)}, error);
    return found(*pending);
  };
  bool cameBack = false;

  for (;;) {
    if (order.empty()) {
      // The pass is over: once more to the rate that came nearest.
      const std::int32_t back = cameBack ? 0 : MostPromising(tried);
      if (back == 0) break;
      cameBack = true;
      order.push_back(back);
    }
    const std::int32_t rate = order.front();
    order.pop_front();
    if (wasTried(rate) && !cameBack) continue;
    if (stop.IsSet()) return ended(DetectEnd::Stopped);
    if (device.Lost()) return ended(DetectEnd::Lost);
    if (Clock::now() >= deadline) {
      if (pending) return answerPending();
      return ended(DetectEnd::DeadlinePassed);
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
    const ListenPlan plan{.rate = rate,
                          .window = options.window.count() > 0 ? options.window : DefaultWindow(rate),
                          .deadline = deadline};
    const ListenEnd end = Listen(device, stop, plan, trial.heard);
    trial.garbled = end == ListenEnd::Garbled;
    tried.push_back(trial);

    if (end == ListenEnd::Stopped) return ended(DetectEnd::Stopped);
    if (end == ListenEnd::Lost) return ended(DetectEnd::Lost);
    if (pending) {
      if (trial.heard.recognised && SameKind(trial.heard, pending->heard)) return found(trial);
      return answerPending();
    }
    if (trial.heard.recognised) {
      const std::int32_t own = trial.heard.protocol->openBaud;
      if (own > 0 && own != rate && !wasTried(own)) {
        pending = trial;
        order.push_front(own);
        continue;
      }
      return found(trial);
    }
    if (end == ListenEnd::DeadlinePassed) return ended(DetectEnd::DeadlinePassed);
  }
  return ended(DetectEnd::NothingRecognised);
}

LineDetection ListenAtCurrentRate(SerialDevice& device, const StopEvent& stop, milliseconds window) {
  const auto started = Clock::now();
  RateTrial trial{.rate = static_cast<std::int32_t>(device.CurrentRate()), .applied = true};
  const ListenPlan plan{.rate = trial.rate, .window = window, .deadline = started + window, .follow = false};
  const ListenEnd end = Listen(device, stop, plan, trial.heard);
  DetectEnd detectEnd = DetectEnd::NothingRecognised;
  if (end == ListenEnd::Recognised) detectEnd = DetectEnd::Recognised;
  if (end == ListenEnd::Stopped) detectEnd = DetectEnd::Stopped;
  if (end == ListenEnd::Lost) detectEnd = DetectEnd::Lost;
  return {.end = detectEnd,
          .rate = trial.rate,
          .heard = trial.heard,
          .tried = {trial},
          .took = std::chrono::duration_cast<milliseconds>(Clock::now() - started)};
}

}  // namespace scooter
