// Worker lifecycle and the bounded locks of the shared link state.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "link/link_state.h"
#include "serial/serial_device.h"
#include "util/pty_pair.h"

namespace scooter {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Upper bound for things that should happen at once. kLong is ten times larger, so a stop that
// merely waits for a worker's own time-out breaks this bound.
constexpr auto kPrompt = 1s;  // generous: the tests also run under sanitizers
constexpr auto kLong = 10s;

// Waits (bounded) until the worker's thread has finished its body.
bool EndsWithin(const LinkState& link, Worker worker, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // The worker is asked before the clock, so one that has already ended counts as ended even when
  // the limit has passed.
  while (link.IsRunning(worker)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Nothing is ever written to the pty, so the read can end only through the stop event or after
// kLong. The elapsed time and the Stopped result together show that it was the event.
TEST(LinkState, StopWorkersEndsAndJoinsAReaderBlockedInARead) {
  testing::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::string reason;
  auto device = SerialDevice::Open(pty.SlavePath(), reason);
  ASSERT_TRUE(device) << reason;

  LinkState link;
  std::promise<void> reading;
  ReadResult result = ReadResult::Complete;  // written by the worker, read after the join
  link.StartWorker(Worker::SingleRead, [&] {
    // Signalled just before the read begins, so the stop may arrive shortly before the read or in
    // the middle of it. Both must give Stopped.
    reading.set_value();
    std::uint8_t buffer[15];
    result = device->ReadExact(buffer, sizeof buffer, kLong, &link.StopSingleRead);
  });
  reading.get_future().wait();
  EXPECT_TRUE(link.IsRunning(Worker::SingleRead));

  const auto start = Clock::now();
  link.StopWorkers({Worker::SingleRead});
  EXPECT_LT(Clock::now() - start, kPrompt);
  EXPECT_FALSE(link.IsRunning(Worker::SingleRead));
  EXPECT_EQ(result, ReadResult::Stopped);
}

TEST(LinkState, StartingAWorkerOfTheSameKindEndsTheOldOneFirst) {
  LinkState link;
  std::atomic<bool> firstEnded{false};
  // The first worker sets its flag only after its wait returns, so the flag shows that its body
  // got past the stop and not merely that a stop was requested.
  link.StartWorker(Worker::ContinuousRead, [&] {
    link.StopContinuousRead.WaitFor(kLong);
    firstEnded = true;
  });

  std::promise<std::pair<bool, bool>> seen;  // {old one ended, own stop event clear}
  link.StartWorker(Worker::ContinuousRead, [&] {
    // Both values are taken inside the new worker, as its first step. Taken later from the test's
    // thread, they could look right even if the two workers had overlapped for a while.
    seen.set_value({firstEnded.load(), !link.StopContinuousRead.IsSet()});
    link.StopContinuousRead.WaitFor(kLong);
  });
  auto future = seen.get_future();
  // The bounded wait comes before get(), which would block without limit if the worker never ran.
  ASSERT_EQ(future.wait_for(kLong), std::future_status::ready);
  const auto [oldEnded, eventClear] = future.get();
  EXPECT_TRUE(oldEnded) << "the new worker ran beside the stopped one";
  EXPECT_TRUE(eventClear) << "the new worker started with its stop event still set";
  EXPECT_TRUE(link.IsRunning(Worker::ContinuousRead));
  link.StopAllWorkers();
  EXPECT_FALSE(link.IsRunning(Worker::ContinuousRead));
}

TEST(LinkState, StopWorkersLeavesOtherKindsRunning) {
  // Declared outside the block because the sender still writes to it while the destructor of link
  // joins the thread.
  std::atomic<bool> senderEnded{false};
  {
    LinkState link;
    link.StartWorker(Worker::Sender, [&] {
      link.StopSender.WaitFor(kLong);
      senderEnded = true;
    });
    link.StartWorker(Worker::Capture, [&] { link.StopCapture.WaitFor(kLong); });
    // SingleRead was never started here, so this also covers stopping a kind that has no worker.
    link.StopWorkers({Worker::Capture, Worker::SingleRead});
    EXPECT_FALSE(link.IsRunning(Worker::Capture));
    EXPECT_TRUE(link.IsRunning(Worker::Sender));
    EXPECT_FALSE(senderEnded);
  }  // the destructor stops and joins the sender
  EXPECT_TRUE(senderEnded);
}

TEST(LinkState, StopWorkersAfterWorkersEndedByThemselves) {
  LinkState link;
  link.StartWorker(Worker::SingleRead, [] {});
  // Makes sure the body is over before the stop, so the next call meets a thread that has finished
  // but has not been joined.
  ASSERT_TRUE(EndsWithin(link, Worker::SingleRead, kLong));
  link.StopAllWorkers();  // joins the finished thread; must not block or throw
  link.StopAllWorkers();

  // And the slot can be used again.
  std::promise<void> ran;
  link.StartWorker(Worker::SingleRead, [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(kLong), std::future_status::ready);
}

TEST(LinkState, WorkersRunBelowTheOwnersPriority) {
  errno = 0;
  // Linux keeps a nice value for each thread, so PRIO_PROCESS with a thread id reads that thread's
  // value and not one for the whole process.
  const int owner = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  // 19 is the highest nice value, so no worker could be placed below such an owner and the
  // comparison could not hold.
  if (owner >= 19) GTEST_SKIP() << "the test already runs at the lowest priority";
  LinkState link;
  std::promise<int> nice;
  link.StartWorker(Worker::Sender, [&] { nice.set_value(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))); });
  auto future = nice.get_future();
  ASSERT_EQ(future.wait_for(kLong), std::future_status::ready);
  // A larger nice value means a lower priority.
  EXPECT_GT(future.get(), owner);
}

TEST(LinkState, NotifyHandsTheEventToTheNotifier) {
  LinkState link;
  link.Notify(LinkEvent{});  // no notifier yet: nothing happens

  LinkEvent received;
  int calls = 0;
  link.SetNotifier([&](const LinkEvent& event) {
    received = event;
    ++calls;
  });
  LinkEvent event;
  event.kind = LinkEvent::Kind::DeviceLost;
  event.record.bytes[0] = 0x36;
  event.linkStatus = 7;
  event.detail = "Input/output error";
  link.Notify(event);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(received.kind, LinkEvent::Kind::DeviceLost);
  EXPECT_EQ(received.record.bytes, event.record.bytes);
  EXPECT_EQ(received.linkStatus, 7);
  EXPECT_EQ(received.detail, event.detail);
}

TEST(WithLock, SkipsTheStepWhenAnotherThreadHoldsTheLock) {
  LinkState link;
  std::promise<void> holding;
  StopEvent release;
  std::thread holder([&] {
    link.WithTx([&] {
      holding.set_value();
      release.WaitFor(kLong);
    });
  });
  holding.get_future().wait();

  bool ran = false;
  for (const std::chrono::milliseconds wait : {kLockWait, std::chrono::milliseconds(50)}) {
    const auto start = Clock::now();
    // For kLockWait the call leaves the wait out, so the default itself is timed; the second round
    // passes 50 ms explicitly.
    const bool done = wait == kLockWait ? link.WithTx([&] { ran = true; }) : link.WithTx([&] { ran = true; }, wait);
    const auto waited = Clock::now() - start;
    EXPECT_FALSE(done);
    EXPECT_FALSE(ran);
    EXPECT_GE(waited, wait - 5ms) << wait.count();  // timed waits may wake a hair early
    EXPECT_LT(waited, wait + kPrompt) << wait.count();
  }

  // Has to come before the join, or the join would last until the holder's own wait of kLong runs
  // out.
  release.Set();
  holder.join();
  EXPECT_TRUE(link.WithTx([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

// Under ThreadSanitizer this shows whether the sanitizer sees the lock: if it
// does not, the counter is reported as a race.
TEST(WithLock, SerialisesTheGuardedStep) {
  LinkState link;
  // A plain int, so WithTx alone keeps the two threads' increments apart.
  int guarded = 0;  // inside WithTx
  int skipped = 0;
  auto work = [&] {
    // Each thread counts its skipped steps locally and returns the number, so skipped is touched
    // only by the test's thread.
    int own = 0;
    for (int i = 0; i < 2000; ++i)
      if (!link.WithTx([&] { ++guarded; })) ++own;
    return own;
  };
  // std::launch::async forces a second thread; under the default policy the work could be put off
  // until get() and run with no contention.
  auto other = std::async(std::launch::async, work);
  skipped += work();
  skipped += other.get();
  // Two threads make 2000 attempts each, and an attempt adds either to guarded or to a skip count.
  // A lost increment would leave the sum below 4000, while a lock wait that timed out does not.
  EXPECT_EQ(guarded + skipped, 4000);
}

}  // namespace
}  // namespace scooter
