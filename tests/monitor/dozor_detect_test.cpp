// Dozor's --detect run as a process: each tap is a pseudo-terminal whose
// master side the test plays as the wire it sits on (the display's requests
// or the controller's responses as the programs' own sender step makes
// them, or noise). One detected line per tap, the exit status, the time.
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dozor_process.h"
#include "util/paced_line.h"
#include "util/pty_pair.h"

namespace scooter::testing {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// --detect: one tap, fed one kind of stream (a pseudo-terminal hands the
// bytes over clean at any rate).

struct DetectCase {
  const char* name;
  std::optional<Kind> kind;  // none: noise
  const char* protocol;      // null: nothing recognised
  const char* dir;
  int baud;
  int exitStatus;
};

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class DozorDetect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DozorDetect, OneLinePerTapThenTheEnd) {
  const DetectCase& c = GetParam();
  PtyPair wire;
  ASSERT_TRUE(wire.Ok());
  std::optional<Wire> frames;
  if (c.kind) frames.emplace(*c.kind);
  std::uint32_t seed = 1;
  unsigned id = 0;
  Play play;
  play.tick = [&] {
    if (frames)
      wire.Send(frames->Next(id++ % 200));
    else
      wire.Send(Noise(seed++, 40));
  };
  constexpr double kSeconds = 3;
  const Outcome o = RunDozor({"--headless", "--detect", "--port", wire.SlavePath(), "--seconds", "3"}, play);

  EXPECT_EQ(o.exitStatus, c.exitStatus) << o.err;
  const std::vector<Json> detected = EventsNamed(o, "detected");
  ASSERT_EQ(detected.size(), 1u) << o.err;
  const Json& d = detected[0];
  EXPECT_EQ(d.at("tap"), 1);
  EXPECT_EQ(d.at("port"), wire.SlavePath());
  if (c.protocol == nullptr) {
    EXPECT_TRUE(d.at("protocol").is_null()) << d;
    EXPECT_TRUE(d.at("baud").is_null()) << d;
    // It listened for the time given, and not much longer.
    EXPECT_GE(o.took, std::chrono::duration<double>(kSeconds - 0.5));
    EXPECT_LT(o.took, std::chrono::duration<double>(kSeconds + 3));
  } else {
    EXPECT_EQ(d.at("protocol"), c.protocol) << d;
    EXPECT_EQ(d.at("dir"), c.dir) << d;
    EXPECT_EQ(d.at("baud"), c.baud) << d;
    EXPECT_GE(d.at("good_checksums").get<int>(), 3) << d;
    EXPECT_EQ(d.at("frames").get<int>(), d.at("good_checksums").get<int>() + d.at("bad_checksums").get<int>());
    EXPECT_LT(o.took, std::chrono::duration<double>(kSeconds));  // it ends as soon as it knows
  }
  EXPECT_TRUE(EventsNamed(o, "frame").empty());
  ASSERT_FALSE(o.events.empty());
  EXPECT_EQ(o.events.back().at("event"), "end");
  EXPECT_EQ(o.events.back().at("exit"), c.exitStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DozorDetect,
    ::testing::Values(DetectCase{"halten_requests", Kind::HaltenRequest, "halten", "request", 1200, 0},
                      DetectCase{"halten_masked_responses", Kind::HaltenResponse, "halten", "response", 1200, 0},
                      DetectCase{"qs_s4_requests", Kind::QsS4Request, "qs-s4", "request", 9600, 0},
                      DetectCase{"qs_s4_responses", Kind::QsS4Response, "qs-s4", "response", 9600, 0},
                      DetectCase{"noise", std::nullopt, nullptr, nullptr, 0, 6}),
    [](const ::testing::TestParamInfo<DetectCase>& param) { return std::string(param.param.name); });

TEST(DozorDetectTwoTaps, EachTapIsToldAndOneRecognisedIsEnough) {
  PtyPair requests, silent;
  ASSERT_TRUE(requests.Ok() && silent.Ok());
  Wire frames(Kind::QsS4Request);
  unsigned id = 0;
  const Outcome o = RunDozor(
      {"--headless", "--detect", "--port", requests.SlavePath(), "--port", silent.SlavePath(), "--seconds", "2"},
      {.tick = [&] { requests.Send(frames.Next(id++)); }, .onLine = {}});
  EXPECT_EQ(o.exitStatus, 0) << o.err;
  const std::vector<Json> detected = EventsNamed(o, "detected");
  ASSERT_EQ(detected.size(), 2u);
  for (const Json& d : detected) {
    if (d.at("tap") == 1) {
      EXPECT_EQ(d.at("protocol"), "qs-s4");
      EXPECT_EQ(d.at("dir"), "request");
    } else {
      EXPECT_EQ(d.at("port"), silent.SlavePath());
      EXPECT_TRUE(d.at("protocol").is_null());
      EXPECT_EQ(d.at("frames"), 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Lines paced at their rate and garbled at any other, as a UART hears them.
// Times run from the line's start (the steady clock) to the moment the test
// reads the detected line; the bounds are what a user waits.

using std::chrono::milliseconds;

// A line's frames in turn, slot k carrying number k (Wire::Next).
PacedLine::Source Numbered(Kind kind, unsigned first = 0) {
  return [wire = Wire(kind), first](std::size_t k) mutable { return wire.Next(first + static_cast<unsigned>(k)); };
}

// When the test read each tap's detected line.
struct DetectedTimes {
  std::map<int, Clock::time_point> at;  // by tap
  void Note(const Json& event) {
    if (event.value("event", "") == "detected") at.emplace(event.at("tap").get<int>(), Clock::now());
  }
};

milliseconds Since(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<milliseconds>(to - from);
}

struct SlowCase {
  const char* name;
  Kind kind;
  unsigned rate;
  milliseconds period;
  std::size_t noiseBefore;
  milliseconds within;
  const char* protocol;
  std::vector<int> rates;
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class DozorPacedDetect : public ::testing::TestWithParam<SlowCase> {};

TEST_P(DozorPacedDetect, IsDetectedInTimeAndSaysHow) {
  const SlowCase& c = GetParam();
  PtyPair wire;
  ASSERT_TRUE(wire.Ok());
  DetectedTimes times;
  PacedLine line(wire, {.rate = c.rate, .period = c.period, .noiseBefore = Noise(33, c.noiseBefore)},
                 Numbered(c.kind));
  const Outcome o = RunDozor({"--headless", "--detect", "--port", wire.SlavePath(), "--seconds", "10"},
                             {.tick = {}, .onLine = [&](const Json& e, pid_t) { times.Note(e); }});
  line.Stop();
  EXPECT_EQ(o.exitStatus, 0) << o.err;
  const std::vector<Json> detected = EventsNamed(o, "detected");
  ASSERT_EQ(detected.size(), 1u) << o.out;
  const Json& d = detected[0];
  EXPECT_EQ(d.at("protocol"), c.protocol) << d;
  EXPECT_EQ(d.at("baud"), c.rate) << d;
  EXPECT_EQ(d.at("rates_tried").get<std::vector<int>>(), c.rates) << d;
  ASSERT_TRUE(times.at.count(1));
  const milliseconds took = Since(line.Start(), times.at[1]);
  EXPECT_LE(took, c.within) << d;
  EXPECT_LE(d.at("search_ms").get<long>(), took.count()) << d;
  EXPECT_GT(d.at("search_ms").get<long>(), 0) << d;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DozorPacedDetect,
    ::testing::Values(SlowCase{"halten_every_285ms", Kind::HaltenRequest, 1200, milliseconds(285), 0,
                               milliseconds(2000), "halten", {1200}},
                      SlowCase{"halten_every_700ms", Kind::HaltenRequest, 1200, milliseconds(700), 0,
                               milliseconds(4000), "halten", {1200}},
                      SlowCase{"qs_s4_at_9600_every_second", Kind::QsS4Request, 9600, milliseconds(1000), 0,
                               milliseconds(5000), "qs-s4", {1200, 9600}},
                      SlowCase{"noise_then_halten_every_285ms", Kind::HaltenResponse, 1200, milliseconds(285), 60,
                               milliseconds(3000), "halten", {1200}}),
    [](const ::testing::TestParamInfo<SlowCase>& param) { return std::string(param.param.name); });

// Both taps of a real exchange: the display's request every 285 ms, the
// controller's answer 30 ms after the request's last byte. Each tap is
// detected in time, every frame that began after that is logged, and each
// response answers the request of its own number.
TEST(DozorPacedExchange, BothTapsDetectedEveryFrameLoggedResponsesPaired) {
  constexpr milliseconds kPeriod{285};
  constexpr milliseconds kRequestTime{15 * 10 * 1000 / 1200};
  constexpr std::size_t kAfter = 10;  // frames each tap must log after its detection
  PtyPair requests, responses;
  ASSERT_TRUE(requests.Ok() && responses.Ok());
  const auto start = Clock::now();
  PacedLine requestLine(requests, {.rate = 1200, .period = kPeriod, .start = start}, Numbered(Kind::HaltenRequest));
  PacedLine responseLine(responses,
                         {.rate = 1200, .period = kPeriod, .start = start, .offset = kRequestTime + milliseconds(30)},
                         Numbered(Kind::HaltenResponse));
  DetectedTimes times;
  std::array<std::size_t, 2> logged{};
  Play play;
  play.onLine = [&](const Json& e, pid_t child) {
    times.Note(e);
    if (e.value("event", "") != "frame") return;
    const int tap = e.at("tap").get<int>();
    if (times.at.count(tap)) ++logged[static_cast<std::size_t>(tap - 1)];
    if (std::min(logged[0], logged[1]) >= kAfter) ::kill(child, SIGINT);
  };
  const Outcome o = RunDozor({"--headless", "--port", requests.SlavePath(), "--port", responses.SlavePath(),
                              "--seconds", "15"},
                             play);
  requestLine.Stop();
  responseLine.Stop();
  ASSERT_EQ(EventsNamed(o, "detected").size(), 2u) << o.out << o.err;
  for (const Json& d : EventsNamed(o, "detected")) {
    EXPECT_EQ(d.at("protocol"), "halten") << d;
    EXPECT_EQ(d.at("dir"), d.at("tap") == 1 ? "request" : "response") << d;
    EXPECT_EQ(d.at("baud"), 1200) << d;
  }
  PacedLine* lines[] = {&requestLine, &responseLine};
  std::map<long, long> requestIndex;  // number -> index
  std::array<std::vector<long>, 2> ids;
  for (const Json& f : EventsNamed(o, "frame")) {
    const int tap = f.at("tap").get<int>();
    ids[static_cast<std::size_t>(tap - 1)].push_back(IdOf(f));
    if (tap == 1) requestIndex[IdOf(f)] = f.at("index").get<long>();
  }
  for (int tap : {1, 2}) {
    SCOPED_TRACE(tap);
    ASSERT_TRUE(times.at.count(tap));
    EXPECT_LE(Since(start, times.at[tap]), milliseconds(2000));
    // Every frame that began after the test read the tap's detection.
    const std::vector<Clock::time_point> starts = lines[tap - 1]->FrameStarts();
    const std::vector<long>& seen = ids[static_cast<std::size_t>(tap - 1)];
    const auto lastSeen = seen.empty() ? -1 : seen.back();
    for (std::size_t k = 0; k < starts.size() && static_cast<long>(k) <= lastSeen; ++k) {
      if (starts[k] <= times.at[tap]) continue;
      EXPECT_NE(std::find(seen.begin(), seen.end(), static_cast<long>(k)), seen.end()) << "frame " << k << " lost";
    }
  }
  std::size_t paired = 0;
  for (const Json& f : EventsNamed(o, "frame")) {
    if (f.at("tap") != 2) continue;
    const auto request = requestIndex.find(IdOf(f));
    if (request == requestIndex.end()) continue;  // its request came before tap 1 was detected
    ASSERT_TRUE(f.contains("reply_to")) << f;
    EXPECT_EQ(f.at("reply_to").get<long>(), request->second) << f;
    EXPECT_NEAR(f.at("gap_ms").get<double>(), 30 + kRequestTime.count(), 40) << f;
    ++paired;
  }
  EXPECT_GE(paired, kAfter - 1);
}

// QS-S4 at 115200 on two taps, back to back: both detected in time, then
// 5,000 frames on each wire, and not one of those sent after detection lost.
TEST(DozorPacedExchange, QsS4At115200NoneLostAfterDetection) {
  constexpr unsigned kFrames = 5000;  // on each tap: 10,000 in all
  constexpr unsigned kPriming = 60000;
  PtyPair requests, responses;
  ASSERT_TRUE(requests.Ok() && responses.Ok());
  DetectedTimes times;
  // Until its tap is detected, a wire carries priming frames; then kFrames
  // numbered ones, then nothing.
  std::array<std::atomic<bool>, 2> go{};
  const auto source = [&go](Kind kind, std::size_t tap) {
    return [&go, wire = Wire(kind), tap, next = 0u](std::size_t) mutable -> WireBytes {
      if (!go[tap].load()) return wire.Next(kPriming);
      if (next == kFrames) return {};
      return wire.Next(next++);
    };
  };
  const auto start = Clock::now();
  PacedLine requestLine(requests, {.rate = 115200, .start = start}, source(Kind::QsS4Request, 0));
  PacedLine responseLine(responses, {.rate = 115200, .start = start}, source(Kind::QsS4Response, 1));
  std::array<unsigned, 2> shown{};
  Play play;
  play.onLine = [&](const Json& e, pid_t child) {
    times.Note(e);
    const std::string name = e.value("event", "");
    if (name == "detected") go[static_cast<std::size_t>(e.at("tap").get<int>() - 1)] = true;
    if (name != "frame" || IdOf(e) == kPriming) return;
    ++shown[static_cast<std::size_t>(e.at("tap").get<int>() - 1)];
    if (shown[0] == kFrames && shown[1] == kFrames) ::kill(child, SIGINT);
  };
  const Outcome o = RunDozor({"--headless", "--port", requests.SlavePath(), "--port", responses.SlavePath(),
                              "--seconds", "40"},
                             play, std::chrono::seconds(50));
  requestLine.Stop();
  responseLine.Stop();
  EXPECT_EQ(requestLine.Dropped() + responseLine.Dropped(), 0u) << "the ptys did not take every byte";
  for (int tap : {1, 2}) {
    SCOPED_TRACE(tap);
    ASSERT_TRUE(times.at.count(tap)) << o.out.substr(0, 2000) << o.err;
    EXPECT_LE(Since(start, times.at[tap]), milliseconds(3000));
  }
  for (const Json& d : EventsNamed(o, "detected")) {
    EXPECT_EQ(d.at("protocol"), "qs-s4") << d;
    EXPECT_EQ(d.at("baud"), 115200) << d;
  }
  // Each wire's numbered frames, every one and in order.
  std::array<std::vector<long>, 2> ids;
  for (const Json& f : EventsNamed(o, "frame")) {
    if (IdOf(f) != kPriming) ids[static_cast<std::size_t>(f.at("tap").get<int>() - 1)].push_back(IdOf(f));
  }
  for (std::size_t tap : {0u, 1u}) {
    ASSERT_EQ(ids[tap].size(), kFrames) << "tap " << tap + 1 << ": frames lost";
    for (unsigned k = 0; k < kFrames; ++k) ASSERT_EQ(ids[tap][k], static_cast<long>(k)) << "tap " << tap + 1;
  }
  EXPECT_TRUE(EventsNamed(o, "frames_dropped").empty());
}

// Random bytes at the line's rate, framing-error bytes at every other, for
// ten seconds: nothing is recognised, and --detect ends with 6.
TEST(DozorPacedDetectNoise, RandomBytesAtAnyRateAreNeverRecognised) {
  for (unsigned rate : {1200u, 115200u}) {
    SCOPED_TRACE(rate);
    PtyPair wire;
    ASSERT_TRUE(wire.Ok());
    std::uint32_t seed = rate;
    PacedLine line(wire, {.rate = rate}, [&seed](std::size_t) { return Noise(seed++, 64); });
    const Outcome o = RunDozor({"--headless", "--detect", "--port", wire.SlavePath(), "--seconds", "10"});
    line.Stop();
    EXPECT_EQ(o.exitStatus, 6) << o.out;
    const std::vector<Json> detected = EventsNamed(o, "detected");
    ASSERT_EQ(detected.size(), 1u) << o.out;
    EXPECT_TRUE(detected[0].at("protocol").is_null()) << detected[0];
  }
}

}  // namespace
}  // namespace scooter::testing
