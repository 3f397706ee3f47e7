// The sender and the readers against a pty that plays the far device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "util/link_fixture.h"
#include "serial/serial_device.h"

namespace scooter::testing {
namespace {

using namespace std::chrono_literals;

// Takes the first argument by value, so it can be extended and returned while the caller's bytes
// stay as they are.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// n must not exceed the size of Frame, since the iterator is advanced unchecked.
Bytes Head(const Frame& f, std::size_t n) { return Bytes(f.begin(), f.begin() + n); }

struct SingleReadCase {
  const char* name;
  LinkRole role;
  // Index of the protocol as m_protocol takes it: in the rows below 0 is Test, 1 is Halten and 2
  // is QsS4.
  int protocol;
  Bytes sent;        // what the device sends
  Bytes expected;    // the event's frame, as it came off the line
  Bytes unmasked;    // that frame unmasked by its description (empty: not masked)
};

// LinkFixture already brings gtest's Test base, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class SingleReadTest : public LinkFixture, public ::testing::WithParamInterface<SingleReadCase> {};

TEST_P(SingleReadTest, HuntsStoresAndNotifiesOnce) {
  const SingleReadCase& c = GetParam();
  RecordingLogic logic(c.role);
  logic.m_protocol = c.protocol;
  Wire(logic);
  logic.SingleRead();
  pty.Send(c.sent);
  ASSERT_TRUE(PumpUntil(logic, [&] { return !logic.shown.empty(); }));
  ASSERT_TRUE(WaitEnded(logic.Link(), Worker::SingleRead));
  const LinkEvent& e = logic.shown.front();
  EXPECT_EQ(e.linkStatus, 1);
  EXPECT_EQ(e.reader, Worker::SingleRead);
  EXPECT_EQ(e.protocol, logic.SelectedProtocol());
  EXPECT_EQ(e.length, c.expected.size());
  EXPECT_EQ(Head(e.frame, c.expected.size()), c.expected);
  const FrameShape& shape = FindProtocol(e.protocol)->Received(c.role);
  ASSERT_EQ(shape.maskByte.has_value(), !c.unmasked.empty());
  if (shape.maskByte.has_value()) {
    Frame plain = e.frame;
    UnmaskFrame(shape, plain);
    EXPECT_EQ(Head(plain, c.unmasked.size()), c.unmasked);
  }
  EXPECT_FALSE(queue.Pop(50ms).has_value()) << "a single read notifies once";
}

// Gives 1, 2, 3 up to n, so a dropped, repeated or shifted byte shows up in the comparison. Values
// wrap to 0 from the 256th byte on.
Bytes Counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SingleReadTest,
    ::testing::Values(
        // 01 01 03: the second 01 fails as the second start byte and is
        // dropped, so the 03 after it starts nothing.
        SingleReadCase{"ControllerHaltenAfterFalseStart",
                       LinkRole::Controller,
                       1,
                       Concat({0x01, 0x01, 0x03}, kHaltenRequest),
                       kHaltenRequest,
                       {}},
        SingleReadCase{
            "ControllerQsS4", LinkRole::Controller, 2, Concat({0x55, 0x01, 0x02}, kQsS4Request), kQsS4Request, {}},
        SingleReadCase{"ControllerTestTakesTwentyRawBytes", LinkRole::Controller, 0, Counting(20), Counting(20), {}},
        SingleReadCase{"DisplayHaltenSkipsNoiseAndUnmasks", LinkRole::Display, 1,
                       Concat({0x00, 0x11, 0x01}, kHaltenResponseWire), kHaltenResponseWire, kHaltenResponsePlain},
        SingleReadCase{"DisplayQsS4", LinkRole::Display, 2, kQsS4Response, kQsS4Response, {}},
        SingleReadCase{"DisplayTestTakesFifteenRawBytes", LinkRole::Display, 0, Counting(15), Counting(15), {}}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(LinkFixture, SingleReadTimeOutSetsZeroAndSaysSoOnce) {
  RecordingLogic logic(LinkRole::Controller);
  Wire(logic);
  logic.SingleRead();
  // -1 stands for a read that has started and has no outcome yet; a frame turns it into 1 and a
  // time-out into 0.
  EXPECT_EQ(logic.Link().LinkStatus.load(), -1);
  pty.Send({0x01, 0x03, 0x01});  // a frame that never completes
  ASSERT_TRUE(PumpUntil(logic, [&] { return !logic.timeouts.empty(); }));
  EXPECT_TRUE(WaitEnded(logic.Link(), Worker::SingleRead));
  // Comparing the whole list checks the value and also that it was reported only once.
  EXPECT_EQ(logic.timeouts, std::vector<std::int32_t>{0});
  EXPECT_TRUE(logic.shown.empty());
}

TEST_F(LinkFixture, ControllerContinuousReadCountsNotifiesEveryFifthAndEndsOnSilence) {
  RecordingLogic logic(LinkRole::Controller);
  Wire(logic);
  logic.ContinuousRead();
  Bytes stream;
  // With 20 frames and an interval of 5 the controller notifies at 1, 6, 11 and 16. The next would
  // come at 21, so frames 17 to 20 add nothing and four events are all there can be.
  for (int i = 0; i < 20; ++i) stream = Concat(stream, kHaltenRequest);
  pty.Send(stream);
  ASSERT_TRUE(PumpUntil(logic, [&] { return logic.shown.size() >= 4; }));
  std::vector<int> statuses;
  for (const auto& e : logic.shown) statuses.push_back(e.linkStatus);
  EXPECT_EQ(statuses, (std::vector<int>{1, 6, 11, 16}));
  // Silence ends the reader with 3, announced after the frames.
  ASSERT_TRUE(PumpUntil(logic, [&] { return !logic.timeouts.empty(); }));
  EXPECT_EQ(logic.timeouts, std::vector<std::int32_t>{3});
  EXPECT_EQ(logic.shown.size(), 4u);
  EXPECT_TRUE(WaitEnded(logic.Link(), Worker::ContinuousRead));
}

TEST_F(LinkFixture, DisplayContinuousReadKeepsRunningThroughSilence) {
  RecordingLogic logic(LinkRole::Display);
  Wire(logic);
  logic.ContinuousRead();
  Bytes five;
  for (int i = 0; i < 5; ++i) five = Concat(five, kHaltenResponseWire);
  pty.Send(five);
  ASSERT_TRUE(PumpUntil(logic, [&] { return logic.shown.size() == 1; }));
  // The display notifies on multiples of the interval, so five frames give one event at 5, where
  // the controller would already have notified at 1.
  EXPECT_EQ(logic.shown[0].linkStatus, 5);
  EXPECT_EQ(logic.shown[0].reader, Worker::ContinuousRead);
  EXPECT_EQ(Head(logic.shown[0].frame, 15), kHaltenResponseWire) << "the frame travels as it came, masked";

  // Silence: the status drops to 0, the window hears of it once, and the
  // reader stays.
  ASSERT_TRUE(PumpUntil(logic, [&] { return !logic.timeouts.empty(); }));
  while (auto e = queue.Pop(1200ms)) logic.HandleLinkEvent(*e);
  // The loop above ends only after 1.2 s without an event, which is longer than two of the
  // display's 500 ms hunt waits, so a repeated report would have been collected by now.
  EXPECT_EQ(logic.timeouts, std::vector<std::int32_t>{0});
  EXPECT_TRUE(logic.Link().IsRunning(Worker::ContinuousRead));
  pty.Send(five);
  ASSERT_TRUE(PumpUntil(logic, [&] { return logic.shown.size() == 2; }));
  EXPECT_EQ(logic.shown[1].linkStatus, 5) << "counts on from 1 after silence";
}

TEST_F(LinkFixture, ControllerSenderWritesMaskedResponsesAndShowsEveryFifth) {
  RecordingLogic logic(LinkRole::Controller);
  // With simulation on, a read command starts the sender as well, which is why frames come out of
  // the port after SingleRead.
  logic.m_simulate = 1;
  Wire(logic);
  logic.SingleRead();
  EXPECT_EQ(logic.m_templateText, logic.composed) << "a short template is composed afresh";
  EXPECT_EQ(pty.Receive(15, 2s), kHaltenResponseWire);
  ASSERT_TRUE(PumpUntil(logic, [&] { return !logic.shown.empty(); }));
  const LinkEvent& tx = logic.shown.front();
  EXPECT_EQ(tx.kind, LinkEvent::Kind::ShowTx);
  // Byte 1 is the Halten response's counter, the position the capture row also names, so 5 here
  // identifies the fifth frame sent.
  EXPECT_EQ(tx.tx[1], 0x05) << "the first notification comes with the 5th frame";
  logic.Disconnect();
}

TEST_F(LinkFixture, StoppingASenderOnAStalledLineDoesNotWaitForIt) {
  // Nobody reads the far end: the line fills and the sender's write waits.
  RecordingLogic logic(LinkRole::Controller);
  logic.m_simulate = 1;
  Wire(logic);
  const Bytes lots(1 << 20, 0x55);
  // Nothing drains the far end, so 1 MiB cannot fit and the write has to time out. This is the
  // precondition of the test: if it succeeded, the line would still have room and the sender would
  // not block.
  ASSERT_EQ(logic.Port().Device()->Write(lots.data(), lots.size(), 100ms), SerialDevice::WriteResult::TimedOut);
  logic.SingleRead();
  // Not a synchronisation: the test holds either way, but shows the fault
  // only once the sender waits in its write.
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  logic.Disconnect();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "the stop waited for the write's time-out";
  // A sent frame is announced only after it has been written, and none got through the full line.
  EXPECT_TRUE(logic.shown.empty());
}

TEST_F(LinkFixture, LongTemplateIsSentAsTyped) {
  RecordingLogic logic(LinkRole::Display);
  logic.m_simulate = 1;
  logic.m_protocol = 2;
  // These are 19 bytes, while the display's QsS4 frame has 20. The last one is not typed but
  // supplied when the frame is prepared, so the bytes received below cover both the typed part and
  // that addition.
  logic.m_templateText = "01 14 01 01 05 00 1E 00 6B 01 01 00 5A 01 02 1C 00 00 0C";
  Wire(logic);
  logic.Link().GearCode = 0x05;
  logic.SingleRead();
  EXPECT_EQ(pty.Receive(20, 2s), kQsS4Request);
  logic.Disconnect();
}

TEST_F(LinkFixture, ReadCommandStopsTheRunningReaderFirst) {
  RecordingLogic logic(LinkRole::Display);
  Wire(logic);
  logic.ContinuousRead();
  // The display's continuous reader survives silence, so from here on only the next command can
  // end it.
  ASSERT_TRUE(logic.Link().IsRunning(Worker::ContinuousRead));
  logic.SingleRead();
  // Checked with no wait, so the old reader must be stopped and joined before SingleRead returns.
  EXPECT_FALSE(logic.Link().IsRunning(Worker::ContinuousRead));
  // Nothing has been sent and the first hunt wait alone is 250 ms, so the new reader is still
  // waiting for its first byte.
  EXPECT_TRUE(logic.Link().IsRunning(Worker::SingleRead));
}

}  // namespace
}  // namespace scooter::testing
