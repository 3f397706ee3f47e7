// How the link wakes whoever consumes it: the event queue's waits, the frame
// log's word on its first entry, and the readers that sleep through a
// silence they told. Nothing here may lose a wake-up (a consumer asleep with
// work waiting) or cost one per frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/frame_log.h"
#include "link/link_event_queue.h"
#include "util/link_fixture.h"

namespace scooter::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Work = LinkEventQueue::Work;

LinkEvent AnEvent() {
  LinkEvent e;
  e.kind = LinkEvent::Kind::ShowRx;
  return e;
}

// ---- The queue's wait for work ---------------------------------------------

struct WaitCase {
  std::string name;
  bool push = false;  // before the wait: an event, a kick, a wake
  bool kick = false;
  bool wake = false;
  bool forEvents = true;
  Work expected;
};

class QueueWaitForWork : public ::testing::TestWithParam<WaitCase> {};

// What came before the wait is seen at once (nothing is lost for having
// come while the owner was busy); a wait that lets events gather runs to
// its time.
TEST_P(QueueWaitForWork, SaysWhatEndedIt) {
  const WaitCase& c = GetParam();
  LinkEventQueue queue;
  if (c.push) queue.Push(AnEvent());
  if (c.kick) queue.Kick();
  if (c.wake) queue.Wake();
  constexpr auto kTime = 150ms;
  const auto start = Clock::now();
  EXPECT_EQ(queue.WaitForWork(start + (c.expected == Work::Time ? kTime : 10s), c.forEvents), c.expected);
  const auto took = Clock::now() - start;
  if (c.expected == Work::Time) {
    EXPECT_GE(took, kTime);
  } else {
    EXPECT_LT(took, 5s);
  }
  // A kick or wake is used up by the wait that reported it; events stay.
  std::vector<LinkEvent> left;
  queue.TakeAll(left);
  EXPECT_EQ(left.size(), c.push ? 1u : 0u);
  if (c.kick || c.wake) {
    EXPECT_EQ(queue.WaitForWork(Clock::now() + 50ms, false), Work::Time);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueueWaitForWork,
    ::testing::Values(WaitCase{"AnEventWaitingEndsAWaitForWork", true, false, false, true, Work::Events},
                      WaitCase{"EventsGatherInABatchWait", true, false, false, false, Work::Time},
                      WaitCase{"AKickBeforeTheWaitIsNotLost", false, true, false, false, Work::Kicked},
                      WaitCase{"AKickBeforeEvents", true, true, false, true, Work::Kicked},
                      WaitCase{"AWakeBeforeAll", true, true, true, true, Work::Woken},
                      WaitCase{"NothingRunsToTheTime", false, false, false, true, Work::Time}),
    [](const auto& param_info) { return param_info.param.name; });

struct CrossCase {
  std::string name;
  void (*act)(LinkEventQueue&);
  bool forEvents;
  Work expected;
};

class QueueWakesASleepingOwner : public ::testing::TestWithParam<CrossCase> {};

// From another thread while the owner sleeps: a push ends a wait for work
// and leaves a batch wait asleep; a kick or a wake ends either.
TEST_P(QueueWakesASleepingOwner, FromAnotherThread) {
  const CrossCase& c = GetParam();
  LinkEventQueue queue;
  std::atomic<bool> waiting{false};
  std::thread other([&] {
    while (!waiting.load()) std::this_thread::yield();
    // Give the owner time to be asleep in its wait; it is as right if not.
    std::this_thread::sleep_for(20ms);
    c.act(queue);
  });
  const auto start = Clock::now();
  const auto until = start + (c.expected == Work::Time ? 300ms : 10s);
  waiting.store(true);
  EXPECT_EQ(queue.WaitForWork(until, c.forEvents), c.expected);
  if (c.expected == Work::Time) {
    EXPECT_GE(Clock::now(), until);
  } else {
    EXPECT_LT(Clock::now() - start, 5s);
  }
  other.join();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueueWakesASleepingOwner,
    ::testing::Values(
        CrossCase{"PushEndsAWaitForWork", [](LinkEventQueue& q) { q.Push(AnEvent()); }, true, Work::Events},
        CrossCase{"PushLeavesABatchWaitAsleep", [](LinkEventQueue& q) { q.Push(AnEvent()); }, false, Work::Time},
        CrossCase{"KickEndsABatchWait", [](LinkEventQueue& q) { q.Kick(); }, false, Work::Kicked},
        CrossCase{"WakeEndsAWaitForWork", [](LinkEventQueue& q) { q.Wake(); }, true, Work::Woken}),
    [](const auto& param_info) { return param_info.param.name; });

// Pop still hands over an event pushed while it sleeps.
TEST(QueuePop, TakesAnEventPushedWhileItSleeps) {
  LinkEventQueue queue;
  std::thread other([&] {
    std::this_thread::sleep_for(20ms);
    queue.Push(AnEvent());
  });
  const auto start = Clock::now();
  EXPECT_TRUE(queue.Pop(10s).has_value());
  EXPECT_LT(Clock::now() - start, 5s);
  other.join();
}

// ---- The frame log's word on its first entry ---------------------------------

void RecordOne(FrameLog& log, FrameDirection direction = FrameDirection::Rx) {
  log.Record(direction, LinkRole::Controller, kTestModeKind, kHaltenRequest.data(), kHaltenRequest.size());
}

// Armed, the log calls its consumer on the next entry of either direction
// and on no later one until it is armed again; arming with entries waiting
// says so.
TEST(FrameLogArrival, OnceAnArmingOnTheNextEntry) {
  FrameLog log(16);
  int calls = 0;
  log.SetArrivalHook([&] { ++calls; });
  RecordOne(log);
  EXPECT_EQ(calls, 0) << "not armed";
  EXPECT_FALSE(log.ArmArrival()) << "an entry waits";
  std::vector<FrameLogEntry> out;
  log.Drain(out);
  EXPECT_TRUE(log.ArmArrival());
  RecordOne(log, FrameDirection::Tx);
  RecordOne(log);
  EXPECT_EQ(calls, 1) << "two armings with no entry between are one";
  log.Drain(out);
  RecordOne(log);
  EXPECT_EQ(calls, 1) << "not armed again";
  log.Drain(out);
  EXPECT_TRUE(log.ArmArrival());
  RecordOne(log);
  RecordOne(log);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(log.Dropped(), 0u);
}

// A producer that records in bursts against a consumer that sleeps whenever
// it found the log empty and armed it: every entry is taken and no sleep
// outlasts an entry that waits (a lost word would leave the consumer asleep
// with entries in the log until its bound).
TEST(FrameLogArrival, AConsumerThatSleepsWhenEmptyMissesNoEntry) {
  constexpr std::size_t kEntries = 20000;
  FrameLog log(256);
  std::mutex mutex;
  std::condition_variable arrived;
  bool word = false;  // guarded by mutex
  log.SetArrivalHook([&] {
    {
      std::lock_guard guard(mutex);
      word = true;
    }
    arrived.notify_one();
  });
  std::thread producer([&] {
    // Bursts and pauses, so that the consumer both keeps up and falls
    // asleep; what a full ring drops is counted and adds up all the same.
    for (std::size_t i = 0; i < kEntries; ++i) {
      RecordOne(log);
      if (i % 64 == 0) std::this_thread::yield();
      if (i % 1000 == 0) std::this_thread::sleep_for(200us);
    }
  });
  std::size_t taken = 0;
  int sleeps = 0;
  std::vector<FrameLogEntry> out;
  while (taken + log.Dropped() < kEntries) {
    out.clear();
    taken += log.Drain(out);
    if (taken + log.Dropped() >= kEntries) break;
    if (!log.ArmArrival()) continue;
    std::unique_lock guard(mutex);
    ++sleeps;
    const bool woken = arrived.wait_for(guard, 5s, [&] { return word; });
    word = false;
    if (!woken) {
      ASSERT_TRUE(log.ArmArrival()) << "asleep for 5 s with entries waiting: the word was lost";
    }
  }
  producer.join();
  out.clear();
  taken += log.Drain(out);
  EXPECT_EQ(taken + log.Dropped(), kEntries);
  std::printf("%zu entries taken, %llu dropped, %d sleeps\n", taken,
              static_cast<unsigned long long>(log.Dropped()), sleeps);
}

// ---- A reader through a silence ------------------------------------------------

// The controller's reader, reading through silence, tells the silence once
// and then waits for the line without a time-out; bytes that come then and
// form no frame are still told as noise soon after they stop, and a frame
// after them is read.
TEST_F(LinkFixture, ControllerReaderInAToldSilenceStillTellsNoiseAndReadsOn) {
  RecordingLogic logic(LinkRole::Controller);
  logic.SelectProtocol(kHaltenRsKind);
  FrameLog log;
  logic.Link().FrameLogSink.store(&log);
  logic.Link().ReadThroughSilence.store(true);
  Wire(logic);
  logic.ContinuousRead();
  pty.Send(kHaltenRequest);
  ASSERT_TRUE(PumpUntil(logic, [&] { return !logic.timeouts.empty(); })) << "the silence after a frame is told";

  std::vector<FrameLogEntry> all;
  const auto drainUntil = [&](auto done) {
    for (const auto until = Clock::now() + 5s; Clock::now() < until;) {
      log.Drain(all, SIZE_MAX, FrameLog::Noise::Keep);
      if (done()) return true;
      if (auto e = queue.Pop(20ms)) logic.HandleLinkEvent(*e);
    }
    return false;
  };
  const Bytes stray = {0x55, 0xAA, 0x07};
  pty.Send(stray);
  EXPECT_TRUE(drainUntil([&] {
    return std::any_of(all.begin(), all.end(),
                       [](const FrameLogEntry& e) { return e.kind == FrameLogKind::Noise && e.noiseBytes == 3; });
  })) << "noise in a told silence was not told";
  pty.Send(kHaltenRequest);
  EXPECT_TRUE(drainUntil([&] {
    return std::count_if(all.begin(), all.end(), [](const FrameLogEntry& e) {
             return e.kind == FrameLogKind::Framed && e.direction == FrameDirection::Rx;
           }) == 2;
  })) << "the frame after the silence was not read";
  EXPECT_EQ(logic.timeouts.size(), 1u) << "a silence is told once";
  logic.Disconnect();
}

}  // namespace
}  // namespace scooter::testing
