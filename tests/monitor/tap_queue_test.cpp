// The taps' queue full: a tap's newest frames dropped and counted for that
// tap, its noise added up and kept in its place, the rare reports never
// dropped; and the dropped frames counted in the tap's tally.
#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "monitor/dozor_core.h"
#include "monitor/tap.h"

namespace scooter::monitor {
namespace {

using namespace std::chrono_literals;

TapReport Report(TapReport::Kind kind, std::size_t tap, std::uint64_t noiseBytes = 0) {
  TapReport report;
  report.kind = kind;
  report.tap = tap;
  report.time = Clock::now();
  report.noiseBytes = noiseBytes;
  return report;
}

TEST(TapQueue, FullDropsNewestFramesPerTapAndKeepsTheRest) {
  TapQueue queue;
  for (std::size_t i = 0; i < TapQueue::kMaxQueued; ++i) queue.Push(Report(TapReport::Kind::Frame, 0));
  // Full now.
  for (int i = 0; i < 3; ++i) queue.Push(Report(TapReport::Kind::Frame, 1));
  queue.Push(Report(TapReport::Kind::Noise, 1, 5));
  queue.Push(Report(TapReport::Kind::Frame, 0));
  queue.Push(Report(TapReport::Kind::Noise, 1, 7));
  queue.Push(Report(TapReport::Kind::Silence, 0));
  queue.Push(Report(TapReport::Kind::Ended, 1));
  EXPECT_EQ(queue.TakeDropped(), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_TRUE(queue.TakeDropped().empty()) << "counts are handed over once";

  std::vector<TapReport> out;
  queue.TakeAll(out, 0ms);
  ASSERT_EQ(out.size(), TapQueue::kMaxQueued + 3);
  // Tap 1's noise, added up, before its next report (Ended came while it
  // was held: the noise went in first).
  const TapReport& noise = out[TapQueue::kMaxQueued + 1];
  EXPECT_EQ(out[TapQueue::kMaxQueued].kind, TapReport::Kind::Silence);
  EXPECT_EQ(noise.kind, TapReport::Kind::Noise);
  EXPECT_EQ(noise.tap, 1u);
  EXPECT_EQ(noise.noiseBytes, 12u);
  EXPECT_EQ(out.back().kind, TapReport::Kind::Ended);

  // Room again: nothing is dropped.
  queue.Push(Report(TapReport::Kind::Frame, 0));
  out.clear();
  queue.TakeAll(out, 0ms);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_TRUE(queue.TakeDropped().empty());
}

TEST(TapQueue, NoiseHeldWhileFullIsTakenAfterWhatWaits) {
  TapQueue queue;
  for (std::size_t i = 0; i < TapQueue::kMaxQueued; ++i) queue.Push(Report(TapReport::Kind::Frame, 0));
  queue.Push(Report(TapReport::Kind::Noise, 0, 9));
  std::vector<TapReport> out;
  queue.TakeAll(out, 0ms);
  ASSERT_EQ(out.size(), TapQueue::kMaxQueued + 1);
  EXPECT_EQ(out.back().kind, TapReport::Kind::Noise);
  EXPECT_EQ(out.back().noiseBytes, 9u);
}

TEST(TapQueue, BoundedInBytes) {
  EXPECT_LE(TapQueue::kMaxQueued * sizeof(TapReport), TapQueue::kMaxQueuedBytes);
  EXPECT_GE(TapQueue::kMaxQueued, 1000u) << "a burst of a fast line must fit";
}

TEST(DozorCoreDropped, CountedInTheTapsTally) {
  DozorCore core;
  core.Begin({"/dev/a", "/dev/b"}, Clock::now(), 0);
  EXPECT_EQ(core.CountDropped({0, 4}), 4u);
  EXPECT_EQ(core.CountDropped({2, 0, 9}), 11u) << "a tap the run does not have is not counted, but summed";
  core.CountDropped(0, 1);
  EXPECT_EQ(core.Taps()[0].framesDropped, 3u);
  EXPECT_EQ(core.Taps()[1].framesDropped, 4u);
  core.Begin({"/dev/a"}, Clock::now(), 0);
  EXPECT_EQ(core.Taps()[0].framesDropped, 0u) << "a new run starts from none";
}

}  // namespace
}  // namespace scooter::monitor
