// Dozor's core fed reports as the taps would push them: how frames are
// numbered and paired, what each tap's tally holds, a tap that goes away
// and comes back, and a new run in the same core.
#include "monitor/dozor_core.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace scooter::monitor {
namespace {

using namespace std::chrono_literals;

const Clock::time_point kStart = Clock::time_point{} + 1h;
constexpr std::int64_t kWallStartMs = 1'780'000'000'000;

TapReport At(TapReport::Kind kind, std::size_t tap, int ms) {
  TapReport report;
  report.kind = kind;
  report.tap = tap;
  report.time = kStart + std::chrono::milliseconds(ms);
  return report;
}
TapReport Request(std::size_t tap, int ms) {
  TapReport report = At(TapReport::Kind::Frame, tap, ms);
  report.record.role = LinkRole::Controller;  // the side that receives requests
  return report;
}
TapReport Response(std::size_t tap, int ms) {
  TapReport report = At(TapReport::Kind::Frame, tap, ms);
  report.record.role = LinkRole::Display;
  return report;
}
// A response `length` bytes long, heard on a tap that detected its line at
// `rate`: the detection's report comes first.
std::vector<TapReport> LongResponse(std::size_t tap, int ms, std::uint8_t length, std::int32_t rate) {
  TapReport detected = At(TapReport::Kind::Detected, tap, 0);
  detected.detection.emplace();
  detected.detection->end = DetectEnd::Recognised;
  detected.detection->rate = rate;
  TapReport response = Response(tap, ms);
  response.record.length = length;
  return {detected, response};
}
std::vector<TapReport> Then(std::vector<TapReport> a, const std::vector<TapReport>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
TapReport Lost(std::size_t tap, int ms, std::string waitingFor) {
  TapReport report = At(TapReport::Kind::Lost, tap, ms);
  report.waitingFor = std::move(waitingFor);
  return report;
}

// What a frame's step should say: the request it answers and the gap.
struct Pairing {
  std::optional<std::uint64_t> replyTo;
  std::optional<std::int64_t> gapMs;
};
constexpr Pairing kNone{};

struct PairCase {
  const char* name;
  std::vector<TapReport> reports;  // tap 0 hears the display, tap 1 the controller
  std::vector<Pairing> frames;     // one per frame report, in order
};

class DozorCorePairing : public ::testing::TestWithParam<PairCase> {};

TEST_P(DozorCorePairing, NumbersAndPairsTheFrames) {
  const PairCase& c = GetParam();
  DozorCore core;
  core.Begin({"/dev/ttyUSB0", "/dev/ttyUSB1"}, kStart, kWallStartMs);
  std::size_t frame = 0;
  for (const TapReport& report : c.reports) {
    const DozorStep step = core.Take(report);
    EXPECT_EQ(step.tap, report.tap + 1);
    if (report.kind != TapReport::Kind::Frame) continue;
    ASSERT_LT(frame, c.frames.size()) << "more frames than expected";
    SCOPED_TRACE("frame " + std::to_string(frame));
    ASSERT_EQ(step.kind, DozorStep::Kind::Frame);
    EXPECT_EQ(step.index, frame);
    EXPECT_EQ(step.timeMs,
              kWallStartMs + std::chrono::duration_cast<std::chrono::milliseconds>(report.time - kStart).count());
    EXPECT_EQ(step.replyTo, c.frames[frame].replyTo);
    EXPECT_EQ(step.gapMs, c.frames[frame].gapMs);
    ++frame;
  }
  EXPECT_EQ(frame, c.frames.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DozorCorePairing,
    ::testing::Values(
        PairCase{"ResponseAnswersTheRequestBeforeItOnTheOtherTap",
                 {Request(0, 0), Response(1, 21), Request(0, 285), Response(1, 315)},
                 {kNone, {0, 21}, kNone, {2, 30}}},
        PairCase{"ResponseWithNoRequestAnswersNone", {Response(1, 5), Request(0, 300)}, {kNone, kNone}},
        PairCase{"TwoResponsesAfterOneRequestBothAnswerIt",
                 {Request(0, 0), Response(1, 20), Response(1, 60)},
                 {kNone, {0, 20}, {0, 60}}},
        PairCase{"RequestOnTheResponsesOwnTapIsNotAnswered", {Request(1, 0), Response(1, 20)}, {kNone, kNone}},
        PairCase{"TheNewestRequestIsTheOneAnswered",
                 {Request(0, 0), Request(0, 285), Response(1, 315)},
                 {kNone, kNone, {1, 30}}},
        PairCase{"ResponseASecondAfterItsRequestStillAnswersIt", {Request(0, 0), Response(1, 1000)}, {kNone, {0, 1000}}},
        PairCase{"ResponseLaterThanThatAnswersNone", {Request(0, 0), Response(1, 1001)}, {kNone, kNone}},
        // 200 bytes at 1200 baud are 1667 ms on the line: the first began
        // 933 ms after the request, the second 1033 ms.
        PairCase{"LongResponseAnswersByWhenItBegan", Then({Request(0, 0)}, LongResponse(1, 2600, 200, 1200)),
                 {kNone, {0, 2600}}},
        PairCase{"LongResponseThatBeganTooLateAnswersNone", Then({Request(0, 0)}, LongResponse(1, 2700, 200, 1200)),
                 {kNone, kNone}},
        PairCase{"TheSameResponseAtAFastRateAnswersNone", Then({Request(0, 0)}, LongResponse(1, 2600, 200, 115200)),
                 {kNone, kNone}},
        PairCase{"TapLostAndBackKeepsNumberingAndPairing",
                 {Request(0, 0), Lost(0, 100, "/dev/serial/by-id/usb-Bench-if00"), Response(1, 200),
                  At(TapReport::Kind::Back, 0, 2300), Request(0, 2400), Response(1, 2420)},
                 {kNone, {0, 200}, kNone, {2, 20}}},
        PairCase{"NoiseAndSilencesBetweenDoNotNumberOrUnpair",
                 {Request(0, 0), At(TapReport::Kind::Noise, 1, 10), At(TapReport::Kind::Silence, 0, 15),
                  Response(1, 30)},
                 {kNone, {0, 30}}}),
    [](const ::testing::TestParamInfo<PairCase>& c) { return std::string(c.param.name); });

// Everything a tap told, as the end line and the window's tap line show it.
TEST(DozorCore, TalliesEachTapAndItsGaps) {
  DozorCore core;
  core.Begin({"/dev/ttyUSB0", "/dev/ttyUSB1"}, kStart, kWallStartMs);
  ASSERT_EQ(core.Taps().size(), 2u);
  EXPECT_EQ(core.Taps()[1].port, "/dev/ttyUSB1");

  TapReport detected = At(TapReport::Kind::Detected, 0, 900);
  detected.detection.emplace();
  detected.detection->end = DetectEnd::Recognised;
  detected.detection->rate = 1200;
  EXPECT_EQ(core.Take(detected).kind, DozorStep::Kind::Detected);
  TapReport noise = At(TapReport::Kind::Noise, 0, 1000);
  noise.noiseBytes = 7;
  noise.badChecksums = 1;
  EXPECT_EQ(core.Take(noise).kind, DozorStep::Kind::Noise);
  core.Take(noise);
  EXPECT_EQ(core.Take(At(TapReport::Kind::Silence, 0, 1100)).kind, DozorStep::Kind::Silence);
  core.Take(Request(0, 1200));
  core.Take(Request(0, 1500));
  core.Take(Response(1, 1520));

  const TapTally& first = core.Taps()[0];
  ASSERT_TRUE(first.detection.has_value());
  EXPECT_EQ(first.detection->rate, 1200);
  EXPECT_EQ(first.frames, 2u);
  EXPECT_EQ(first.noiseBytes, 14u);
  EXPECT_EQ(first.badChecksums, 2u);
  EXPECT_EQ(first.timeouts, 1u);
  EXPECT_EQ(core.Taps()[1].frames, 1u);
  EXPECT_FALSE(core.Taps()[1].detection.has_value());

  // Away and back again (--reconnect, and always in the window).
  EXPECT_EQ(core.Take(Lost(0, 2000, "/dev/serial/by-id/usb-Bench-if00")).kind, DozorStep::Kind::Away);
  EXPECT_TRUE(first.lost);
  EXPECT_EQ(first.waitingFor, "/dev/serial/by-id/usb-Bench-if00");
  EXPECT_FALSE(first.ended);
  EXPECT_EQ(core.Take(At(TapReport::Kind::Back, 0, 3000)).kind, DozorStep::Kind::Back);
  EXPECT_FALSE(first.lost);
  EXPECT_EQ(first.waitingFor, "");

  // Gone for good: that ends the tap, and only the first tap gone is the first.
  const DozorStep gone = core.Take(Lost(1, 4000, ""));
  EXPECT_EQ(gone.kind, DozorStep::Kind::Gone);
  EXPECT_TRUE(gone.firstGone);
  EXPECT_TRUE(core.Taps()[1].lost);
  EXPECT_TRUE(core.Taps()[1].ended);
  const DozorStep again = core.Take(Lost(0, 4010, ""));
  EXPECT_EQ(again.kind, DozorStep::Kind::Gone);
  EXPECT_FALSE(again.firstGone);

  EXPECT_EQ(core.Take(At(TapReport::Kind::Ended, 0, 4100)).kind, DozorStep::Kind::Ended);
  EXPECT_TRUE(core.Taps()[0].ended);
  // A report of a tap the run does not have changes nothing.
  EXPECT_EQ(core.Take(Request(2, 4200)).kind, DozorStep::Kind::Ignored);
  EXPECT_EQ(core.Take(Response(1, 4210)).index, 3u);
}

// The window runs again in the same core: new tallies, the frames numbered
// on, and the last run's request answered by nothing of this one.
TEST(DozorCore, ANewRunNumbersOnAndForgetsTheLastRequest) {
  DozorCore core;
  core.Begin({"/dev/ttyUSB0", "/dev/ttyUSB1"}, kStart, kWallStartMs);
  core.Take(Request(0, 0));
  core.Take(At(TapReport::Kind::Ended, 0, 50));
  core.Begin({"/dev/ttyUSB1"}, kStart + 100ms, kWallStartMs + 100);
  ASSERT_EQ(core.Taps().size(), 1u);
  EXPECT_EQ(core.Taps()[0].frames, 0u);
  EXPECT_FALSE(core.Taps()[0].ended);
  core.Take(Request(0, 200));
  const DozorStep step = core.Take(Response(1, 220));
  EXPECT_EQ(step.kind, DozorStep::Kind::Ignored);  // the new run has one tap
  core.Begin({"/dev/ttyUSB0", "/dev/ttyUSB1"}, kStart + 300ms, kWallStartMs + 300);
  const DozorStep response = core.Take(Response(1, 310));
  EXPECT_EQ(response.index, 2u);
  EXPECT_EQ(response.replyTo, std::nullopt);
  EXPECT_EQ(response.timeMs, kWallStartMs + 310);
}

// Two taps' reports in the order their threads queued them: a response
// queued before the request it answers still comes after it, and each
// tap's own reports keep their order where their times are equal.
TEST(DozorCore, OrdersABatchByWhenItHappened) {
  std::vector<TapReport> batch = {At(TapReport::Kind::Noise, 1, 21), Response(1, 21), Request(0, 0)};
  OrderReports(batch);
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[0].tap, 0u);
  EXPECT_EQ(batch[1].kind, TapReport::Kind::Noise);
  EXPECT_EQ(batch[2].kind, TapReport::Kind::Frame);

  DozorCore core;
  core.Begin({"/dev/ttyUSB0", "/dev/ttyUSB1"}, kStart, kWallStartMs);
  DozorStep last;
  for (const TapReport& report : batch) last = core.Take(report);
  EXPECT_EQ(last.replyTo, 0u);
  EXPECT_EQ(last.gapMs, 21);
}

}  // namespace
}  // namespace scooter::monitor
