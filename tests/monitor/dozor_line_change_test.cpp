// One tap on a line that misbehaves: stray bytes between frames are told as
// noise where they were and shift nothing after them, a line that changes
// to another protocol under a listening tap is detected again, and a line
// that pauses is heard again at once when it is back, told anew only if its
// rate changed.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dozor_process.h"
#include "util/paced_line.h"
#include "util/pty_pair.h"

namespace scooter::testing {
namespace {

// Before the tap has detected its line, frames carry this number.
constexpr unsigned kPriming = 60000;

// Stray bytes that hold no QS-S4 request start byte (0x01).
const WireBytes kStray = {0x55, 0xAA, 0x00, 0x7F, 0xFE};

// Each test frame k is sent only once frame k-1 was shown, with the stray
// bytes before every odd one: the noise count between two frames is then
// exactly the stray bytes, and every frame still comes through.
TEST(DozorNoise, StrayBytesAreToldWhereTheyWereAndShiftNothing) {
  constexpr unsigned kFrames = 20;
  PtyPair tap;
  ASSERT_TRUE(tap.Ok());
  Wire wire(Kind::QsS4Request);
  bool detected = false;
  unsigned next = 0;
  Play play;
  play.tick = [&] {
    if (!detected) tap.Send(wire.Next(kPriming));
  };
  play.onLine = [&](const Json& event, pid_t child) {
    const std::string name = event.value("event", "");
    const bool ours = name == "frame" && IdOf(event) == static_cast<long>(next);
    if (name == "detected")
      detected = true;
    else if (!ours)
      return;
    if (ours && ++next == kFrames) {
      ::kill(child, SIGINT);
      return;
    }
    if (next % 2 == 1) tap.Send(kStray);
    tap.Send(wire.Next(next));
  };
  const Outcome o = RunDozor({"--headless", "--port", tap.SlavePath()}, play);
  ASSERT_EQ(next, kFrames) << o.err;
  EXPECT_EQ(o.exitStatus, 0);

  // From frame 0 on: frame, frame, noise 5, frame, frame, noise 5 ...
  std::size_t at = 0;
  while (at < o.events.size() && !(o.events[at].value("event", "") == "frame" && IdOf(o.events[at]) == 0)) ++at;
  ASSERT_LT(at, o.events.size());
  std::vector<std::string> seen;
  for (; at < o.events.size() && o.events[at].value("event", "") != "end"; ++at) {
    const Json& e = o.events[at];
    if (e.at("event") == "frame") seen.push_back("frame " + std::to_string(IdOf(e)));
    if (e.at("event") == "noise") {
      seen.push_back("noise " + std::to_string(e.at("bytes").get<int>()) + " bad " +
                     std::to_string(e.at("bad_checksums").get<int>()));
    }
  }
  std::vector<std::string> expected;
  for (unsigned k = 0; k < kFrames; ++k) {
    if (k % 2 == 1) expected.push_back("noise 5 bad 0");
    expected.push_back("frame " + std::to_string(k));
  }
  EXPECT_EQ(seen, expected);
  const Json& end = o.events.back();
  ASSERT_EQ(end.at("event"), "end");
  EXPECT_GE(end.at("taps")[0].at("noise_bytes").get<int>(), static_cast<int>(kStray.size() * (kFrames / 2)));
}

// Halten RS requests, then QS-S4 requests on the same wire: the tap finds
// no Halten RS frame in them, looks again and reads QS-S4 from then on.
TEST(DozorLineChange, ATapDetectsAChangedLineAgain) {
  PtyPair tap;
  ASSERT_TRUE(tap.Ok());
  Wire halten(Kind::HaltenRequest), qs(Kind::QsS4Request);
  int detections = 0;
  int haltenFrames = 0;
  unsigned id = 0;
  Play play;
  play.tick = [&] {
    // Halten RS until the tap has read a few frames of it, QS-S4 after.
    for (int i = 0; i < 4; ++i) tap.Send(haltenFrames < 5 ? halten.Next(id++ % 200) : qs.Next(id++ % 200));
  };
  play.onLine = [&](const Json& event, pid_t child) {
    const std::string name = event.value("event", "");
    if (name == "detected" && ++detections == 2) ::kill(child, SIGINT);
    if (name == "frame" && event.at("protocol") == "halten") ++haltenFrames;
  };
  const Outcome o = RunDozor({"--headless", "--port", tap.SlavePath(), "--seconds", "25"}, play);
  const std::vector<Json> detected = EventsNamed(o, "detected");
  ASSERT_EQ(detected.size(), 2u) << o.err;
  EXPECT_EQ(detected[0].at("protocol"), "halten");
  EXPECT_EQ(detected[0].at("baud"), 1200);
  EXPECT_EQ(detected[1].at("protocol"), "qs-s4");
  EXPECT_EQ(detected[1].at("dir"), "request");
  EXPECT_EQ(detected[1].at("baud"), 9600);
  EXPECT_EQ(o.exitStatus, 0);
  // The QS-S4 bytes read under Halten RS before the change showed were noise.
  EXPECT_FALSE(EventsNamed(o, "noise").empty());
}

// A Halten RS display paced at 1200 baud, a frame every 285 ms, goes quiet
// for some three seconds (asleep, or its controller rebooting) and comes
// back, at the same rate or at another.
struct PauseCase {
  const char* name;
  unsigned rateAfter;
  std::size_t detections;  // detected lines in all
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class DozorPause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(DozorPause, ALineBackAfterAPauseIsHeardAtOnce) {
  using std::chrono::milliseconds;
  const PauseCase& c = GetParam();
  constexpr milliseconds kPeriod{285};
  constexpr std::size_t kPauseFrom = 12, kPauseTo = 23;  // slots without a frame: 3.1 s
  constexpr std::size_t kAfter = 8;                      // frames to log after the pause
  PtyPair tap;
  ASSERT_TRUE(tap.Ok());
  PacedLine line(tap, {.rate = 1200, .period = kPeriod},
                 [wire = Wire(Kind::HaltenRequest)](std::size_t k) mutable -> WireBytes {
                   if (k >= kPauseFrom && k < kPauseTo) return {};
                   return wire.Next(static_cast<unsigned>(k));
                 });
  const auto pauseStart = line.Start() + kPauseFrom * kPeriod;
  std::size_t afterPause = 0;
  Play play;
  play.tick = [&] {
    if (Clock::now() > pauseStart + kPeriod) line.SetRate(c.rateAfter);
  };
  play.onLine = [&](const Json& e, pid_t child) {
    if (e.value("event", "") == "frame" && IdOf(e) >= static_cast<long>(kPauseTo) && ++afterPause == kAfter)
      ::kill(child, SIGINT);
  };
  const Outcome o = RunDozor({"--headless", "--port", tap.SlavePath(), "--seconds", "25"}, play);
  line.Stop();
  ASSERT_EQ(afterPause, kAfter) << o.out.substr(0, 3000) << o.err;
  EXPECT_EQ(o.exitStatus, 0);

  const std::vector<Json> detected = EventsNamed(o, "detected");
  ASSERT_EQ(detected.size(), c.detections) << o.out.substr(0, 3000);
  EXPECT_EQ(detected.back().at("protocol"), "halten");
  EXPECT_EQ(detected.back().at("baud"), c.rateAfter);
  if (c.detections > 1) {
    // The line's old rate was tried first, heard garbled and left.
    const auto rates = detected.back().at("rates_tried").get<std::vector<int>>();
    ASSERT_FALSE(rates.empty());
    EXPECT_EQ(rates.front(), 1200);
  }
  std::vector<long> ids;
  for (const Json& f : EventsNamed(o, "frame")) ids.push_back(IdOf(f));
  if (c.detections == 1) {
    // At once: from the second frame after the pause on, every frame (the
    // first may fall on the end of a silence's wait, which drops a frame it
    // cut).
    for (std::size_t k = kPauseTo + 1; k < kPauseTo + kAfter; ++k)
      EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<long>(k)), ids.end()) << "frame " << k << " lost";
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, DozorPause,
                         ::testing::Values(PauseCase{"back_at_the_same_rate", 1200, 1},
                                           PauseCase{"back_at_another_rate", 2400, 2}),
                         [](const ::testing::TestParamInfo<PauseCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace scooter::testing
