// The display simulator's window logic without a window or a port: request
// composition, what each control writes into the frame being sent, and how
// the workers' reports are shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "display_sim/display_logic.h"
#include "protocol/halten.h"
#include "protocol/hex_text.h"

namespace scooter {
namespace {

// A response as a worker hands it over: its record, made from the frame as
// it came off the line, under the protocol it was read with. Events of no connection (session 0) are those
// a logic that never connected accepts.
LinkEvent ShowRx(ProtocolKind protocol, const Frame& wire, std::int32_t status,
                 Worker reader = Worker::ContinuousRead) {
  // Fields not set here keep LinkEvent's defaults. The session is one of them, which is why a
  // logic without a connection accepts the event.
  LinkEvent event;
  event.kind = LinkEvent::Kind::ShowRx;
  // The record covers 14 bytes for QS-S4 and 15 for any other protocol, the test protocol
  // included. Frame itself is longer, so this length decides how many bytes the raw line can show.
  event.record = MakeFrameLogEntry(0, FrameDirection::Rx, LinkRole::Display, protocol, wire.data(),
                                   protocol == kQsS4Kind ? 14 : 15);
  event.reader = reader;
  event.linkStatus = status;
  return event;
}

// The bytes go to the front of a zeroed frame, and the rest stays 0. The list must not be longer
// than Frame, because std::copy checks no bounds. A Halten RS response given as 13 bytes leaves
// bytes 13 and 14 at 0 for Send to complete.
Frame FrameOf(std::vector<std::uint8_t> bytes) {
  Frame frame{};
  std::copy(bytes.begin(), bytes.end(), frame.begin());
  return frame;
}

// One request template: `set` changes the controls of a fresh logic on which `protocol` is already
// selected, and `expected` is the exact text, without the trailing space that FormatHex leaves.
struct ComposeCase {
  const char* name;
  ProtocolKind protocol;
  std::function<void(DisplayLogic&)> set;
  std::string expected;
};

class ComposeRequestTemplateTest : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(ComposeRequestTemplateTest, FollowsTheControls) {
  DisplayLogic logic;
  logic.SelectProtocol(GetParam().protocol);
  // Set after SelectProtocol, so that the marker is what ComposeRequestTemplate finds. A protocol
  // without a template must leave it, and one with a template must replace all of it.
  logic.m_templateText = "left alone";
  GetParam().set(logic);
  logic.ComposeRequestTemplate();
  EXPECT_EQ(logic.m_templateText, GetParam().expected);
}

// The two initial cases pin the starting values of the controls. In Halten RS, byte 5 is 80
// because gear code 05 plus mask 7B is 80, byte 6 is 08 for soft start alone, and byte 7 is 5A, a
// maximum speed of 90. The texts hold 14 and 19 bytes, one less than the frame sent, as the
// checksum is no part of the template.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeRequestTemplateTest,
    ::testing::Values(ComposeCase{"HaltenInitial", kHaltenRsKind, [](DisplayLogic&) {},
                                  "01 03 00 00 00 80 08 5A 00 80 01 00 00 00"},
                      // Gear 0 is code 01, masked for counter 0 with 7B.
                      ComposeCase{"HaltenAllFlags", kHaltenRsKind,
                                  [](DisplayLogic& l) {
                                    l.m_gear = 0;
                                    // Both flags join soft start, which is on from the beginning,
                                    // in byte 6: 08 | 02 | 04 = 0E.
                                    l.m_zeroStart = l.m_cruise = 1;
                                    l.m_maxSpeed = 100;
                                    l.m_ebs = 2;
                                  },
                                  "01 03 00 00 00 7C 0E 64 00 80 02 00 00 00"},
                      ComposeCase{"QsS4Initial", kQsS4Kind, [](DisplayLogic&) {},
                                  "01 14 01 01 05 00 1E 00 6B 01 01 00 5A 01 02 1C 00 00 0C"},
                      ComposeCase{"QsS4AllSet", kQsS4Kind,
                                  [](DisplayLogic& l) {
                                    // Gear 7 is code 0F. QS-S4 carries it unmasked in byte 4,
                                    // unlike the Halten RS cases above.
                                    l.m_gear = 7;
                                    // The two flags live in different bytes here: zero start is
                                    // bit 40 of byte 5, and cruise is bit 40 of byte 18, where it
                                    // joins the constant bits 0C to give 4C.
                                    l.m_zeroStart = l.m_cruise = 1;
                                    l.m_softStart = 0;
                                    l.m_ebs = 0;
                                    l.m_maxSpeed = l.m_maxPower = 100;
                                    // The throttle takes two bytes, the high one first: 1100 is
                                    // 044C, so byte 16 is 04 and byte 17 is 4C. That this 4C
                                    // equals the cruise byte after it is a coincidence of the
                                    // values.
                                    l.m_throttle = 1100;
                                  },
                                  "01 14 01 01 0F 40 1E 00 6B 00 00 00 64 64 02 1C 04 4C 4C"},
                      // A gear position out of the trackbar's range is held to it.
                      ComposeCase{"QsS4GearOutOfRange", kQsS4Kind, [](DisplayLogic& l) { l.m_gear = 99; },
                                  "01 14 01 01 0F 00 1E 00 6B 01 01 00 5A 01 02 1C 00 00 0C"},
                      ComposeCase{"TestProtocolLeavesTheText", kTestModeKind, [](DisplayLogic&) {}, "left alone"},
                      ComposeCase{"NoProtocolLeavesTheText", ProtocolKind::None, [](DisplayLogic&) {}, "left alone"}),
    [](const ::testing::TestParamInfo<ComposeCase>& param_info) { return param_info.param.name; });

// One control handled while a frame is being sent: `act` sets the control's value and calls its
// handler, as the window would, and `changed` lists each byte that must differ afterwards. An
// empty list means the handler must leave the frame alone.
struct ControlCase {
  const char* name;
  ProtocolKind sent;  // ActiveProtocol
  std::function<void(DisplayLogic&)> act;
  // Offsets count from 0, while the P numbers count from 1: P8 is offset 7.
  std::vector<std::pair<std::size_t, std::uint8_t>> changed;  // TxFrame bytes; others stay 0xAA
};

class ControlWritesTest : public ::testing::TestWithParam<ControlCase> {};

// The whole frame is compared, so a write to a wrong place fails as well as a missing one. Both
// sides go through FormatHex to make a mismatch readable as hex bytes.
TEST_P(ControlWritesTest, OnlyItsFieldOfTheFrameBeingSent) {
  DisplayLogic logic;
  // The handlers go by the protocol being sent, not by the one selected, so it is stored directly
  // and SelectProtocol is not called.
  logic.Link().ActiveProtocol.store(GetParam().sent);
  // AA has every other bit set, so a flag written into it leaves its neighbours recognisable:
  // clearing 02 gives A8, setting 04 gives AE, setting 40 gives EA. A test of a flag has to move
  // its bit away from the state it has in AA, or the byte looks untouched.
  logic.Link().TxFrame.fill(0xAA);
  GetParam().act(logic);
  Frame expected;
  expected.fill(0xAA);
  for (const auto& [offset, value] : GetParam().changed) expected[offset] = value;
  EXPECT_EQ(FormatHex(logic.Link().TxFrame), FormatHex(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlWritesTest,
    ::testing::Values(ControlCase{"HaltenMaxPowerWritesNothing",
                                  kHaltenRsKind,
                                  [](DisplayLogic& l) {
                                    // Halten RS requests have no place for maximum power, so
                                    // moving the trackbar must not disturb the frame.
                                    l.m_maxPower = 50;
                                    l.OnMaxPowerTrackbar();
                                  },
                                  {}},
                      ControlCase{"HaltenThrottleWritesNothing",
                                  kHaltenRsKind,
                                  [](DisplayLogic& l) {
                                    l.m_throttle = 700;
                                    l.OnThrottleTrackbar();
                                  },
                                  {}},
                      ControlCase{"HaltenMaxSpeedIsP8",
                                  kHaltenRsKind,
                                  [](DisplayLogic& l) {
                                    l.m_maxSpeed = 42;
                                    l.OnMaxSpeedTrackbar();
                                  },
                                  {{7, 42}}},
                      ControlCase{"QsS4MaxPower",
                                  kQsS4Kind,
                                  [](DisplayLogic& l) {
                                    l.m_maxPower = 50;
                                    l.OnMaxPowerTrackbar();
                                  },
                                  {{13, 50}}},
                      ControlCase{"QsS4Throttle256",
                                  kQsS4Kind,
                                  [](DisplayLogic& l) {
                                    // 256 is 0100, which tells the byte order apart: the high byte
                                    // 01 must land at 16 and the low byte 00 at 17.
                                    l.m_throttle = 256;
                                    l.OnThrottleTrackbar();
                                  },
                                  {{16, 0x01}, {17, 0x00}}},
                      ControlCase{"QsS4MaxSpeed",
                                  kQsS4Kind,
                                  [](DisplayLogic& l) {
                                    l.m_maxSpeed = 42;
                                    l.OnMaxSpeedTrackbar();
                                  },
                                  {{12, 42}}},
                      ControlCase{"HaltenZeroStartClears",
                                  kHaltenRsKind,
                                  [](DisplayLogic& l) {
                                    // Zero start is bit 02 of byte 6: AA without 02 is A8, and the
                                    // other flags of the byte stay.
                                    l.m_zeroStart = 0;
                                    l.OnZeroStartClicked();
                                  },
                                  {{6, 0xA8}}},
                      ControlCase{"QsS4ZeroStartSets",
                                  kQsS4Kind,
                                  [](DisplayLogic& l) {
                                    l.m_zeroStart = 1;
                                    l.OnZeroStartClicked();
                                  },
                                  {{5, 0xEA}}},
                      ControlCase{"TestZeroStartWritesNothing",
                                  kTestModeKind,
                                  [](DisplayLogic& l) {
                                    // The box is cleared rather than set because bit 02 is already
                                    // on in AA. A write to the Halten RS place would turn byte 6
                                    // into A8 and fail the case.
                                    l.m_zeroStart = 0;
                                    l.OnZeroStartClicked();
                                  },
                                  {}},
                      ControlCase{"TestCruiseWritesNothing",
                                  kTestModeKind,
                                  [](DisplayLogic& l) {
                                    l.m_cruise = 0;
                                    l.OnCruiseClicked();
                                  },
                                  {}},
                      ControlCase{"QsS4CruiseSets",
                                  kQsS4Kind,
                                  [](DisplayLogic& l) {
                                    l.m_cruise = 1;
                                    l.OnCruiseClicked();
                                  },
                                  {{18, 0xEA}}},
                      ControlCase{"HaltenCruiseSets",
                                  kHaltenRsKind,
                                  [](DisplayLogic& l) {
                                    l.m_cruise = 1;
                                    l.OnCruiseClicked();
                                  },
                                  {{6, 0xAE}}},
                      ControlCase{"QsS4SoftStartIsAByte",
                                  kQsS4Kind,
                                  [](DisplayLogic& l) {
                                    // Soft start has a byte of its own in QS-S4, so AA is replaced
                                    // as a whole by 01 instead of having one bit changed.
                                    l.m_softStart = 1;
                                    l.OnSoftStartClicked();
                                  },
                                  {{10, 0x01}}},
                      // Every protocol but QS-S4 takes the Halten RS places for soft start and EBS.
                      ControlCase{"TestSoftStartUsesHaltenPlace",
                                  kTestModeKind,
                                  [](DisplayLogic& l) {
                                    // Soft start is bit 08 in the Halten RS flags: AA without 08
                                    // is A2.
                                    l.m_softStart = 0;
                                    l.OnSoftStartClicked();
                                  },
                                  {{6, 0xA2}}},
                      ControlCase{"TestEbsUsesHaltenPlace",
                                  kTestModeKind,
                                  [](DisplayLogic& l) {
                                    // The sign is that of an up-down control's delta: +1 is the
                                    // down arrow and lowers the level, here from 2 to 1, while -1
                                    // raises it.
                                    l.m_ebs = 2;
                                    l.EbsSpin(+1);
                                  },
                                  {{10, 0x01}}},
                      ControlCase{"QsS4EbsUpStopsAtTwo",
                                  kQsS4Kind,
                                  [](DisplayLogic& l) {
                                    // The level is already at its top, so it stays 2, yet it is
                                    // still written: byte 9 goes from AA to 02.
                                    l.m_ebs = 2;
                                    l.EbsSpin(-1);
                                  },
                                  {{9, 0x02}}},
                      // A typed level outside 0..2 is only brought towards the range.
                      ControlCase{"QsS4EbsTypedSevenStepsDown",
                                  kQsS4Kind,
                                  [](DisplayLogic& l) {
                                    // One click moves 7 to 6 and the 6 goes into the frame as it
                                    // is. Clamping the level to 2 at once would break this case.
                                    l.m_ebs = 7;
                                    l.EbsSpin(+1);
                                  },
                                  {{9, 0x06}}},
                      ControlCase{"GearWritesOnlyGearCode",
                                  kQsS4Kind,
                                  [](DisplayLogic& l) {
                                    // The gear does not go through TxFrame but through GearCode,
                                    // which the frame comparison cannot see, so the code and the
                                    // text are checked inside the action. Position 6 is code 0D,
                                    // shown without its leading zero.
                                    l.m_gear = 6;
                                    l.OnGearTrackbar();
                                    EXPECT_EQ(l.Link().GearCode, 0x0D);
                                    EXPECT_EQ(l.m_gearText, "D");
                                  },
                                  {}}),
    [](const ::testing::TestParamInfo<ControlCase>& param_info) { return param_info.param.name; });

// QS-S4 is used because its frame has a throttle; in Halten RS the throttle trackbar writes
// nothing.
TEST(DisplayLogicTest, SimulateOffZeroesTheThrottleOfTheFrameBeingSent) {
  DisplayLogic logic;
  logic.Link().ActiveProtocol.store(kQsS4Kind);
  logic.m_throttle = 900;
  // Puts 900, which is 0384, into bytes 16 and 17 first, so the zeros expected below can come only
  // from switching the simulation off.
  logic.OnThrottleTrackbar();
  logic.m_simulate = 0;
  logic.OnSimulateClicked();
  EXPECT_EQ(logic.m_throttle, 0);
  EXPECT_EQ(logic.m_throttleText, "0");
  EXPECT_EQ(logic.Link().TxFrame[16], 0);
  EXPECT_EQ(logic.Link().TxFrame[17], 0);
}

TEST(DisplayLogicTest, StatusTextsByLinkStatus) {
  // A status of -1 empties the line, 0 is the time-out, and a small count is shown as a plain
  // number. 300 is shown against 600 although the event comes from the continuous reader: the text
  // follows the status, not the worker.
  const struct {
    std::int32_t status;
    const char* text;
  } cases[] = {{-1, ""}, {0, "Time Out"}, {1, "1"}, {5, "5"}, {11, "11"}, {300, "300/600 пак. зап."}};
  for (const auto& c : cases) {
    // A fresh logic with a marker text for each case, so that the empty text expected for -1 has
    // to be written and cannot be left over.
    DisplayLogic logic;
    logic.m_statusText = "before";
    logic.HandleLinkEvent(ShowRx(kTestModeKind, {}, c.status));
    EXPECT_EQ(logic.m_statusText, c.text) << c.status;
  }
}

// StatusCheck reads LinkStatus itself, without an event. Its texts differ from those of the status
// line: a number is followed by a space, and 0 reads "0 (TimeOut)" instead of "Time Out".
TEST(DisplayLogicTest, HiddenStatusButton) {
  DisplayLogic logic;
  logic.StatusCheck();
  EXPECT_EQ(logic.m_statusText, "-1 ");
  logic.Link().LinkStatus.store(0);
  logic.StatusCheck();
  EXPECT_EQ(logic.m_statusText, "0 (TimeOut)");
  logic.Link().LinkStatus.store(11);
  logic.StatusCheck();
  EXPECT_EQ(logic.m_statusText, "11 ");
}

TEST(DisplayLogicTest, TestProtocolShowsFifteenRawBytesAndKeepsValues) {
  DisplayLogic logic;  // ActiveProtocol starts as the test protocol
  logic.m_decodedText = "old";
  logic.m_speedTime = 123;
  logic.m_power = 45;
  Frame rx;
  // Each byte holds its position plus 1, so the raw text shows which bytes were taken: it must end
  // at 0F, the 15th.
  for (std::size_t i = 0; i < rx.size(); ++i) rx[i] = static_cast<std::uint8_t>(i + 1);
  logic.HandleLinkEvent(ShowRx(kTestModeKind, rx, 1, Worker::SingleRead));
  EXPECT_EQ(logic.m_rawText, "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ");
  EXPECT_EQ(logic.m_decodedText, "");
  // The decoded line is emptied, but V/T and P keep what they had, since a frame of the test
  // protocol is not interpreted.
  EXPECT_EQ(logic.m_speedTime, 123);
  EXPECT_EQ(logic.m_power, 45);
}

// A Halten RS response as the controller sends it: `plain` finalised (mask
// and checksum), and the masked copy that goes on the line.
struct SentResponse {
  // What "Расшифровка" is compared with, up to its 14th byte.
  Frame plain;
  // What the worker reads from the line, and so what ShowRx is given.
  Frame wire;
};
SentResponse Send(Frame plain) {
  SentResponse sent{plain, {}};
  // Completes sent.plain in place and fills sent.wire from it. Expected texts must therefore be
  // taken from the result's `plain`, not from the frame passed to Send, which lacks the mask.
  FinalizeHaltenResponse(sent.plain, sent.wire);
  return sent;
}

// The capture of a masked line shows the frame on the raw line only;
// "Расшифровка", V/T and P keep the response the read before showed.
TEST(DisplayLogicTest, CaptureAnnouncementShowsRawOnlyAndKeepsTheDecodedRead) {
  DisplayLogic logic;
  const SentResponse earlier =
      Send(FrameOf({0x36, 0x05, 0x00, 0, 0, 0, 0, 0x01, 0x02, 0, 0x07, 0x75, 0x31, 0x00, 0x00}));
  // The mask byte 13 is 11, so the 11s at bytes 7, 8 and 10 would unmask to a V/T and P of 0. If
  // the capture were decoded, the 0x0102 and 7 expected below would be lost.
  const Frame captured =
      FrameOf({0x36, 0x09, 0x00, 0x11, 0x11, 0x11, 0, 0x11, 0x11, 0x11, 0x11, 0x86, 0x42, 0x11, 0x6C});
  // A single read goes first to fill the decoded line and the values, so that there is something
  // for the capture to leave in place.
  logic.HandleLinkEvent(ShowRx(kHaltenRsKind, earlier.wire, 1, Worker::SingleRead));
  logic.HandleLinkEvent(ShowRx(kHaltenRsKind, captured, 300, Worker::Capture));
  EXPECT_EQ(logic.m_rawText, FormatHex(std::span(captured.data(), 15)));
  EXPECT_EQ(logic.m_decodedText, FormatHex(std::span(earlier.plain.data(), 14)));
  EXPECT_EQ(logic.m_speedTime, 0x0102);
  EXPECT_EQ(logic.m_power, 7);
  EXPECT_EQ(logic.m_statusText, "300/600 пак. зап.");
}

// Two responses in a row, by protocol and by the worker that read them:
// what the raw line, "Расшифровка", V/T and P show after the second.
struct ResponseCase {
  const char* name;
  ProtocolKind protocol;
  Worker reader;
  bool secondShown;   // the decoded line and the values are the second response's
  bool decodedIsRaw;  // "Расшифровка" holds the first response's raw line
};

// GoogleTest finds this function through the namespace of ResponseCase, so the two must stay
// together. Without it, a failing case would print the struct as raw bytes instead of its name.
void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }

class ResponseLinesTest : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseLinesTest, ShowTheFrameAsTheWindowAlwaysHas) {
  const ResponseCase& c = GetParam();
  const bool qs = c.protocol == kQsS4Kind;
  // The same split as in ShowRx; the two have to agree, or the raw line would be compared over the
  // wrong number of bytes.
  const std::size_t length = qs ? 14 : 15;
  // Speed 0x0102 then 0x0304, power 7 then 9.
  const Frame qsFirst = FrameOf({0x02, 0x0E, 0x01, 0, 0, 0, 0, 0x07, 0x01, 0x02, 0, 0, 0x0C, 0xF2});
  // QS-S4 carries the power in byte 7 and the speed in bytes 8 and 9, the high byte first. Nothing
  // is masked, so this frame is used for the wire as it stands.
  const Frame qsSecond = FrameOf({0x02, 0x0E, 0x01, 0, 0, 0, 0, 0x09, 0x03, 0x04, 0, 0, 0x0C, 0xF8});
  // Halten RS has the speed in bytes 7 and 8 and the power in byte 10. Only 13 bytes are given, as
  // Send supplies the mask and the checksum.
  const SentResponse first = Send(FrameOf({0x36, 0x05, 0x00, 0, 0, 0, 0, 0x01, 0x02, 0, 0x07, 0x75, 0x31}));
  const SentResponse second = Send(FrameOf({0x36, 0x06, 0x00, 0, 0, 0, 0, 0x03, 0x04, 0, 0x09, 0x75, 0x31}));
  const Frame& firstWire = qs ? qsFirst : first.wire;
  const Frame& secondWire = qs ? qsSecond : second.wire;

  DisplayLogic logic;
  logic.HandleLinkEvent(ShowRx(c.protocol, firstWire, 1, Worker::SingleRead));
  // Only the second response comes from the worker under test; the first is a single read in each
  // case, so the cases differ in how the second treats what is already shown.
  logic.HandleLinkEvent(ShowRx(c.protocol, secondWire, 2, c.reader));

  EXPECT_EQ(logic.m_rawText, FormatHex(std::span(secondWire.data(), length)));
  // Matters for Halten RS alone. With QS-S4, decodedIsRaw is set and the expected text comes from
  // the first raw frame instead.
  const Frame& decoded = c.secondShown ? second.plain : first.plain;
  const std::string expectedDecoded =
      c.decodedIsRaw ? FormatHex(std::span(firstWire.data(), length)) : FormatHex(std::span(decoded.data(), 14));
  EXPECT_EQ(logic.m_decodedText, expectedDecoded);
  EXPECT_EQ(logic.m_speedTime, c.secondShown ? 0x0304 : 0x0102);
  EXPECT_EQ(logic.m_power, c.secondShown ? 9 : 7);
}

// The protocols differ in two ways: a Halten RS read shows its own decoded bytes at once, whereas
// QS-S4 moves the previous raw line down; and a capture holds back the decoded line and the values
// in Halten RS, but not in QS-S4.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseLinesTest,
    ::testing::Values(
        // "Расшифровка" is the unmasked response without its checksum.
        ResponseCase{"HaltenContinuousRead", kHaltenRsKind, Worker::ContinuousRead, true, false},
        ResponseCase{"HaltenSingleRead", kHaltenRsKind, Worker::SingleRead, true, false},
        ResponseCase{"HaltenCaptureKeepsTheRead", kHaltenRsKind, Worker::Capture, false, false},
        // Nothing is masked: "Расшифровка" is the raw line before, and a
        // capture shows like a read.
        ResponseCase{"QsS4ContinuousRead", kQsS4Kind, Worker::ContinuousRead, true, true},
        ResponseCase{"QsS4Capture", kQsS4Kind, Worker::Capture, true, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DisplayLogicTest, RequestLineByTheProtocolBeingSent) {
  DisplayLogic logic;
  LinkEvent event;
  event.kind = LinkEvent::Kind::ShowTx;
  // Each byte holds its own index, so a line that starts at a wrong byte or stops short does not
  // match.
  for (std::size_t i = 0; i < event.tx.size(); ++i) event.tx[i] = static_cast<std::uint8_t>(i);
  logic.m_txText = "old";
  logic.HandleLinkEvent(event);  // test protocol: nothing is sent, the line empties
  EXPECT_EQ(logic.m_txText, "");
  // The same event is handled again under another protocol: the length shown comes from
  // ActiveProtocol at that moment, not from the event.
  logic.Link().ActiveProtocol.store(kHaltenRsKind);
  logic.HandleLinkEvent(event);
  // 15 bytes at three characters each, two digits and a space, make 45.
  EXPECT_EQ(logic.m_txText.size(), 45u);
  logic.Link().ActiveProtocol.store(kQsS4Kind);
  logic.HandleLinkEvent(event);
  EXPECT_EQ(logic.m_txText, FormatHex(std::span(event.tx.data(), 20)));
}

}  // namespace
}  // namespace scooter
