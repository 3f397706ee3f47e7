// The frame log: what the readers took and the sender wrote, against a pty
// that plays the far device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/frame_log.h"
#include "link/link_event_queue.h"
#include "simulator/frame_events.h"
#include "util/link_fixture.h"

namespace scooter::testing {
namespace {

using namespace std::chrono_literals;

Bytes Head(const Frame& f, std::size_t n) { return Bytes(f.begin(), f.begin() + n); }

Bytes Corrupted(Bytes frame) {
  frame[6] ^= 0x10;  // past the start bytes, so the readers still take it
  return frame;
}

class FrameLogFixture : public LinkFixture {
 protected:
  // Drains the log until `count` entries of `direction` are in, bounded.
  std::vector<FrameLogEntry> WaitFor(FrameDirection direction, std::size_t count,
                                     std::chrono::milliseconds timeout = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<FrameLogEntry> of;
    while (std::chrono::steady_clock::now() < deadline) {
      log.Drain(all);
      of.clear();
      for (const FrameLogEntry& e : all)
        if (e.direction == direction) of.push_back(e);
      if (of.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return of;
  }

  FrameLog log;
  std::vector<FrameLogEntry> all;  // everything drained, in order
};

struct ReadCase {
  const char* name;
  LinkRole role;
  ProtocolKind protocol;
  Bytes frame;     // what the device sends, good
  Bytes unmasked;  // the display's Halten RS response unmasked (empty: none)
};

class ContinuousReadLog : public FrameLogFixture, public ::testing::WithParamInterface<ReadCase> {};

// Three frames, the middle one corrupted past its start bytes: both
// programs log three entries in order with their wire bytes, the middle one
// flagged (the controller, which reads back to back and checks each frame,
// sees the next frame's start right after it: garbled, not shifted). The
// sender's entries are exactly the bytes that reached the far end.
TEST_P(ContinuousReadLog, RecordsEveryFrameBothWays) {
  const ReadCase& c = GetParam();
  RecordingLogic logic(c.role);
  logic.SelectProtocol(c.protocol);
  logic.Link().FrameLogSink.store(&log);
  logic.m_simulate = 1;
  Wire(logic);
  logic.ContinuousRead();
  const std::vector<Bytes> sent = {c.frame, Corrupted(c.frame), c.frame};
  Bytes burst;
  for (const Bytes& f : sent) burst.insert(burst.end(), f.begin(), f.end());
  pty.Send(burst);

  const std::vector<Bytes> taken = sent;
  const std::vector<FrameLogEntry> rx = WaitFor(FrameDirection::Rx, taken.size());
  ASSERT_EQ(rx.size(), taken.size());
  for (std::size_t i = 0; i < taken.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Head(rx[i].bytes, rx[i].length), taken[i]);
    EXPECT_EQ(rx[i].protocol, c.protocol);
    EXPECT_EQ(rx[i].checksum, taken[i] == sent[1] ? ChecksumVerdict::Bad : ChecksumVerdict::Ok);
    EXPECT_EQ(rx[i].hasUnmasked, !c.unmasked.empty());
  }
  if (!c.unmasked.empty()) {
    EXPECT_EQ(Head(rx[0].unmasked, rx[0].length), c.unmasked);
  }

  WaitFor(FrameDirection::Tx, 2);
  logic.Disconnect();  // joins the sender: no write completes after this
  log.Drain(all);
  Bytes logged;
  for (const FrameLogEntry& e : all) {
    if (e.direction != FrameDirection::Tx) continue;
    EXPECT_EQ(e.checksum, ChecksumVerdict::Ok);
    logged.insert(logged.end(), e.bytes.begin(), e.bytes.begin() + e.length);
  }
  ASSERT_GE(logged.size(), 2u);
  EXPECT_EQ(pty.Receive(logged.size(), 2000ms), logged);
  EXPECT_TRUE(pty.Receive(1, 100ms).empty()) << "a write reached the line but not the log";

  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].timeMs, all[i].timeMs) << i;
  EXPECT_EQ(log.Dropped(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContinuousReadLog,
    ::testing::Values(ReadCase{"controller_halten", LinkRole::Controller, kHaltenRsKind, kHaltenRequest, {}},
                      ReadCase{"controller_qs_s4", LinkRole::Controller, kQsS4Kind, kQsS4Request, {}},
                      ReadCase{"display_halten", LinkRole::Display, kHaltenRsKind, kHaltenResponseWire,
                               kHaltenResponsePlain},
                      ReadCase{"display_qs_s4", LinkRole::Display, kQsS4Kind, kQsS4Response, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The test protocol has no checksum, and the display's single QS-S4 read
// (kept as a plain frame by the window) is still logged as QS-S4.
struct SingleCase {
  const char* name;
  LinkRole role;
  ProtocolKind protocol;
  Bytes frame;
  ChecksumVerdict verdict;
};

class SingleReadLog : public FrameLogFixture, public ::testing::WithParamInterface<SingleCase> {};

TEST_P(SingleReadLog, RecordsTheFrame) {
  const SingleCase& c = GetParam();
  RecordingLogic logic(c.role);
  logic.SelectProtocol(c.protocol);
  logic.Link().FrameLogSink.store(&log);
  Wire(logic);
  logic.SingleRead();
  pty.Send(c.frame);
  const std::vector<FrameLogEntry> rx = WaitFor(FrameDirection::Rx, 1);
  ASSERT_EQ(rx.size(), 1u);
  EXPECT_EQ(Head(rx[0].bytes, rx[0].length), c.frame);
  EXPECT_EQ(rx[0].protocol, c.protocol);
  EXPECT_EQ(rx[0].checksum, c.verdict);
  logic.Disconnect();
}

const Bytes kTwentyTestBytes = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
                                0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23};

INSTANTIATE_TEST_SUITE_P(Cases, SingleReadLog,
                         ::testing::Values(SingleCase{"controller_test_protocol", LinkRole::Controller,
                                                      kTestModeKind, kTwentyTestBytes, ChecksumVerdict::None},
                                           SingleCase{"display_qs_s4", LinkRole::Display, kQsS4Kind,
                                                      kQsS4Response, ChecksumVerdict::Ok}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A ring that is full drops and counts instead of waiting for the consumer;
// after a drain it takes entries again.
TEST(FrameLogRing, FullRingDropsAndCounts) {
  FrameLog log(4);
  for (int i = 0; i < 6; ++i)
    log.Record(FrameDirection::Rx, LinkRole::Controller, kTestModeKind, kTwentyTestBytes.data(), 20);
  EXPECT_EQ(log.Dropped(), 2u);
  std::vector<FrameLogEntry> out;
  EXPECT_EQ(log.Drain(out), 4u);
  log.Record(FrameDirection::Tx, LinkRole::Controller, kQsS4Kind, kQsS4Response.data(), 14);
  EXPECT_EQ(log.Drain(out), 1u);
  EXPECT_EQ(out.back().direction, FrameDirection::Tx);
}

// Drained a few at a time, the two directions still come merged by time
// (received first on a tie) and the rest waits for the next drain, also
// where a ring has wrapped round.
TEST(FrameLogRing, DrainsInPiecesInTimeOrder) {
  FrameLog log(4);
  const auto record = [&](FrameDirection d) {
    log.Record(d, LinkRole::Controller, kTestModeKind, kTwentyTestBytes.data(), 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a later millisecond
  };
  using D = FrameDirection;
  const auto directions = [](const std::vector<FrameLogEntry>& entries) {
    std::string text;
    for (const FrameLogEntry& e : entries) text += e.direction == D::Rx ? 'r' : 't';
    return text;
  };
  std::vector<FrameLogEntry> out;
  for (const D d : {D::Tx, D::Rx, D::Rx}) record(d);
  EXPECT_EQ(log.Drain(out), 3u);
  for (const D d : {D::Rx, D::Tx, D::Tx, D::Rx, D::Tx}) record(d);  // the rings wrap
  out.clear();
  EXPECT_EQ(log.Drain(out, 2), 2u);
  EXPECT_EQ(directions(out), "rt");
  EXPECT_EQ(log.Drain(out, 2), 2u);
  EXPECT_EQ(log.Drain(out, 2), 1u);
  EXPECT_EQ(log.Drain(out, 2), 0u);
  EXPECT_EQ(directions(out), "rttrt");
  EXPECT_EQ(log.Dropped(), 0u);
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_LT(out[i - 1].timeMs, out[i].timeMs);
}

// A consumer that drains on a timer hears once when a ring fills to half,
// and again only after it drained; and a Pop or Doze of the event queue it
// waits in ends at once on that word, without an event.
TEST(FrameLogRing, HalfFullRingCallsItsConsumerOnceADrain) {
  FrameLog log(8);
  LinkEventQueue queue;
  int calls = 0;
  log.SetFillMarkHook([&] {
    ++calls;
    queue.Wake();
  });
  const auto record = [&](int n) {
    for (int i = 0; i < n; ++i)
      log.Record(FrameDirection::Rx, LinkRole::Controller, kTestModeKind, kTwentyTestBytes.data(), 20);
  };
  record(3);
  EXPECT_EQ(calls, 0);
  record(1);
  EXPECT_EQ(calls, 1);
  record(6);  // on to full and past it
  EXPECT_EQ(calls, 1);

  const auto before = std::chrono::steady_clock::now();
  queue.Doze(std::chrono::seconds(10));
  EXPECT_EQ(queue.Pop(std::chrono::seconds(10)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));

  std::vector<FrameLogEntry> out;
  EXPECT_EQ(log.Drain(out), 8u);
  record(3);
  EXPECT_EQ(calls, 1);
  record(1);
  EXPECT_EQ(calls, 2);
}

// The clock starts at the wall clock and never goes back.
TEST(FrameLogRing, ClockStartsAtWallClockAndNeverGoesBack) {
  const auto wall =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  FrameLog log;
  EXPECT_LE(std::abs(log.StartMs() - wall), 1000);
  std::int64_t last = log.NowMs();
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t now = log.NowMs();
    ASSERT_GE(now, last);
    last = now;
  }
}

// --- The fields a frame line carries -----------------------------------

// A frame whose XOR over all bytes is 0, with byte `at` set to `value`.
Bytes WithByte(Bytes frame, std::size_t at, std::uint8_t value) {
  frame[at] = value;
  std::uint8_t x = 0;
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) x ^= frame[i];
  frame.back() = x;
  return frame;
}

struct FieldsCase {
  const char* name;
  FrameDirection direction;
  LinkRole role;
  ProtocolKind protocol;
  Bytes frame;  // as on the wire
  nlohmann::ordered_json fields;
};

class FrameLineFields : public ::testing::TestWithParam<FieldsCase> {};

// Every row of the protocol's table for the frame's direction, in table
// order, under its one name, decoded from the wire bytes: a masked response
// is the same whichever program logged it, the flags of a response are all
// there, and a gear code below its mask is negative.
TEST_P(FrameLineFields, EveryFieldOfTheTableInItsOrder) {
  const FieldsCase& c = GetParam();
  const FrameLogEntry entry = MakeFrameLogEntry(0, c.direction, c.role, c.protocol, c.frame.data(), c.frame.size());
  if (c.fields.is_null()) GTEST_SKIP() << "a case for the whole line only";
  EXPECT_EQ(FrameEvent(entry, 0)["fields"].dump(), c.fields.dump());
}

// The frame lines of --frames, --log and the log window's recording are
// written without the JSON library: byte for byte what it would write, for
// times on either side of a second and of the run's start.
TEST_P(FrameLineFields, FastLineIsTheJsonLibrarysLine) {
  const FieldsCase& c = GetParam();
  constexpr std::int64_t kStart = 1781600000000;  // a run's start, in ms since 1970
  for (const std::int64_t after : {0LL, 1LL, 10LL, 50LL, 999LL, 1000LL, 1100LL, 12345LL, 86400123LL, -1LL, -1500LL}) {
    const FrameLogEntry entry =
        MakeFrameLogEntry(kStart + after, c.direction, c.role, c.protocol, c.frame.data(), c.frame.size());
    std::string line = "kept ";
    AppendFrameEventLine(line, entry, kStart);
    EXPECT_EQ(line, "kept " + FrameEvent(entry, kStart).dump() + "\n") << after << " ms after the start";
  }
}

const nlohmann::ordered_json kPlainResponseFields = {
    {"speed_time", 0}, {"power", 5}, {"brake", 1}, {"cruise_confirm", 0}, {"e06", 0}, {"e07", 0},
    {"e08", 0},        {"e09", 0},   {"e11", 0}};

INSTANTIATE_TEST_SUITE_P(Cases, FrameLineFields,
                         ::testing::Values(
                             // Counter 00 masks the gear byte (05) with 7B.
                             FieldsCase{"halten_request_gear_below_its_mask",
                                        FrameDirection::Rx,
                                        LinkRole::Controller,
                                        kHaltenRsKind,
                                        WithByte(kHaltenRequest, 2, 0x00),
                                        {{"gear_code", -118},
                                         {"zero_start", 0},
                                         {"cruise", 0},
                                         {"soft_start", 1},
                                         {"ebs_level", 1},
                                         {"power_limit", 90}}},
                             FieldsCase{"halten_response_the_display_read", FrameDirection::Rx, LinkRole::Display,
                                        kHaltenRsKind, kHaltenResponseWire, kPlainResponseFields},
                             FieldsCase{"halten_response_the_controller_sent", FrameDirection::Tx, LinkRole::Controller,
                                        kHaltenRsKind, kHaltenResponseWire, kPlainResponseFields},
                             FieldsCase{"qs_s4_response_with_e07_and_brake",
                                        FrameDirection::Rx,
                                        LinkRole::Display,
                                        kQsS4Kind,
                                        WithByte(WithByte(kQsS4Response, 3, 0x40), 4, 0x20),
                                        {{"speed_period", 6000},
                                         {"power", 50},
                                         {"brake", 1},
                                         {"cruise_confirm", 0},
                                         {"e06", 0},
                                         {"e07", 1},
                                         {"e08", 0},
                                         {"e09", 0},
                                         {"e11", 0}}},
                             FieldsCase{"qs_s4_request_with_a_bad_checksum",
                                        FrameDirection::Tx,
                                        LinkRole::Display,
                                        kQsS4Kind,
                                        [] {
                                          Bytes frame = kQsS4Request;
                                          frame.back() ^= 0x01;
                                          return frame;
                                        }(),
                                        nullptr},
                             FieldsCase{"test_protocol_has_none", FrameDirection::Rx, LinkRole::Controller,
                                        kTestModeKind, kTwentyTestBytes, nlohmann::ordered_json::object()}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace scooter::testing
