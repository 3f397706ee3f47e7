// The controller simulator's window logic without a window: response
// composition, the response controls' bits, the trackbars, the display of
// requests and the hidden test button.
#include "controller_sim/controller_logic.h"

#include <gtest/gtest.h>
#include <chrono>
#include <thread>
#include <future>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/hex_text.h"

namespace scooter {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Puts the bytes at the front of a zeroed Frame and leaves the rest zero. std::copy checks no
// bounds, so the bytes must not outnumber those of a Frame.
Frame FrameOf(const Bytes& bytes) {
  Frame frame{};
  std::copy(bytes.begin(), bytes.end(), frame.begin());
  return frame;
}

// GoogleTest builds a new fixture for each test, so every test and every parameter case starts
// with a fresh ControllerLogic and a frame no earlier test has written to.
class ControllerLogicTest : public ::testing::Test {
 protected:
  // The protocol the link last started with (what a read command sets).
  void RunAs(ProtocolKind protocol) {
    // Sets both the selected protocol and the link's active one. A test that needs them to differ
    // calls SelectProtocol again afterwards, which leaves ActiveProtocol as it was set here.
    logic.SelectProtocol(protocol);
    logic.Link().ActiveProtocol.store(protocol);
  }
  void Tick(ResponseBox box, int on) {
    // The handler is told only which box was clicked, so the new state has to be in the box's
    // member before the call.
    logic.BoxMember(box) = on;
    logic.OnResponseBoxClicked(box);
  }
  std::uint8_t Tx(std::size_t i) { return logic.Link().TxFrame[i]; }
  // A request as a reader of the running link hands it over.
  void ShowRx(const Bytes& request, std::int32_t status = 1) {
    LinkEvent event;
    event.kind = LinkEvent::Kind::ShowRx;
    // The record carries the link's protocol at this moment, so RunAs has to come before ShowRx.
    event.record = MakeFrameLogEntry(0, FrameDirection::Rx, LinkRole::Controller, logic.LinkProtocol(), request.data(),
                                     request.size());
    event.reader = Worker::ContinuousRead;
    event.linkStatus = status;
    logic.HandleLinkEvent(event);
  }

  ControllerLogic logic;
};

// --- Composition --------------------------------------------------------

struct ComposeCase {
  // Becomes part of the test's name through the lambda at the end of the list, so it must be
  // unique there and hold only letters, digits and underscores.
  const char* name;
  ProtocolKind protocol;
  std::vector<ResponseBox> ticked;
  int speedTimePos;
  int powerPos;
  const char* text;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name; without
// it a failure would show the struct as raw bytes.
void PrintTo(const ComposeCase& c, std::ostream* os) { *os << c.name; }

class ComposeTest : public ControllerLogicTest, public ::testing::WithParamInterface<ComposeCase> {};

TEST_P(ComposeTest, ComposesTheDefaultResponseText) {
  const ComposeCase& c = GetParam();
  RunAs(c.protocol);
  // The members are set directly, not through Tick, so no click handler touches the frame and the
  // text comes from the composition alone.
  for (ResponseBox box : c.ticked) logic.BoxMember(box) = 1;
  logic.m_speedTimePos = c.speedTimePos;
  logic.m_powerPos = c.powerPos;
  // Turns the positions into the values shown before the text is composed. For QS-S4 at position 0
  // the value is 6000, or 0x1770, which stands in the text as 17 70.
  logic.OnAllTrackbars();
  logic.ComposeResponseTemplate();
  EXPECT_EQ(logic.m_templateText, c.text);
}

// In Halten RS texts V/T takes bytes 7 and 8 and P byte 10: 1024 is 04 00 and 100 is 64. In QS-S4
// texts P takes byte 7 and the period bytes 8 and 9: position 100 gives 1849, or 07 39. With all
// the QS-S4 boxes ticked byte 3 is 0x78, not the 0x7C that clicking gives, because the composition
// leaves out the cruise confirmation's 0x04.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeTest,
    ::testing::Values(
        ComposeCase{"HaltenInitial", kHaltenRsKind, {}, 0, 5, "36 00 00 00 00 00 00 00 00 00 05 75 31 5E"},
        ComposeCase{"HaltenBrake",
                    kHaltenRsKind,
                    {ResponseBox::Brake},
                    0,
                    5,
                    "36 00 00 00 20 00 00 00 00 00 05 75 31 5E"},
        // E06, E07 and E08 take their composed positions 0x40, 0x10, 0x08.
        ComposeCase{"HaltenE06E07E08",
                    kHaltenRsKind,
                    {ResponseBox::ErrE06, ResponseBox::ErrE07, ResponseBox::ErrE08},
                    0,
                    5,
                    "36 00 00 58 00 00 00 00 00 00 05 75 31 5E"},
        // E09, E11 and the cruise confirmation have no place in the text.
        ComposeCase{"HaltenIgnoresE09E11Cruise",
                    kHaltenRsKind,
                    {ResponseBox::ErrE09, ResponseBox::ErrE11, ResponseBox::CruiseConfirm},
                    1024,
                    100,
                    "36 00 00 00 00 00 00 04 00 00 64 75 31 5E"},
        ComposeCase{"QsS4Initial", kQsS4Kind, {}, 0, 5, "02 0E 01 00 00 00 00 05 17 70 00 00 0C"},
        ComposeCase{"QsS4E07BrakeSpeed100Power50",
                    kQsS4Kind,
                    {ResponseBox::ErrE07, ResponseBox::Brake},
                    100,
                    50,
                    "02 0E 01 40 20 00 00 32 07 39 00 00 0C"},
        ComposeCase{"QsS4AllFlags",
                    kQsS4Kind,
                    {ResponseBox::ErrE06, ResponseBox::ErrE07, ResponseBox::ErrE08, ResponseBox::ErrE09,
                     ResponseBox::ErrE11, ResponseBox::Brake, ResponseBox::CruiseConfirm},
                    1024,
                    0,
                    "02 0E 01 78 30 00 00 00 00 01 00 00 0C"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ControllerLogicTest, QsS4CompositionClearsTheCruiseConfirmation) {
  RunAs(kQsS4Kind);
  logic.m_cruiseConfirm = 1;
  logic.ComposeResponseTemplate();
  // The composition changes the box's member as well as leaving its bit out of the text, so a
  // ticked box does not stay ticked beside a text without it.
  EXPECT_EQ(logic.m_cruiseConfirm, 0);
}

TEST_F(ControllerLogicTest, TestProtocolLeavesTheTemplateAlone) {
  RunAs(kTestModeKind);
  // A text that no composition yields, so any rewriting would show.
  logic.m_templateText = "12 34";
  logic.ComposeResponseTemplate();
  EXPECT_EQ(logic.m_templateText, "12 34");
}

// A moment after the combo box went from QS-S4 to Halten RS, edit 1016 can
// still hold a period; the Halten RS text takes the trackbar's own value.
TEST_F(ControllerLogicTest, HaltenTextTakesTheTrackbarNotALeftoverPeriod) {
  RunAs(kQsS4Kind);
  logic.OnAllTrackbars();
  // Without a leftover period the test would prove nothing, hence an ASSERT. Had the period been
  // taken, bytes 7 and 8 of the text below would read 17 70 instead of 00 00.
  ASSERT_EQ(logic.m_speedTime, 6000);
  logic.SelectProtocol(kHaltenRsKind);
  logic.ComposeResponseTemplate();
  EXPECT_EQ(logic.m_templateText, "36 00 00 00 00 00 00 00 00 00 05 75 31 5E");
}

// --- Response boxes -----------------------------------------------------

struct BoxCase {
  const char* name;
  ProtocolKind protocol;
  std::vector<std::pair<ResponseBox, int>> clicks;  // box, new state
  // Offset in the frame being sent of the one byte the case looks at.
  std::size_t byte;
  std::uint8_t expected;
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class BoxTest : public ControllerLogicTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(BoxTest, ClicksSetAndClearTheirBits) {
  const BoxCase& c = GetParam();
  RunAs(c.protocol);
  // The clicks run in the listed order on a zeroed frame, and the whole byte is compared, so a
  // stray bit fails the case as surely as a missing one.
  for (const auto& [box, on] : c.clicks) Tick(box, on);
  EXPECT_EQ(Tx(c.byte), c.expected);
}

using RB = ResponseBox;
// The expected bytes are sums of single bits. For QS-S4 byte 3 these are E06 0x08, E07 0x40, E08
// 0x20, E09 0x10 and cruise 0x04, together 0x7C. Byte 4 holds the brake's 0x20 in both protocols,
// with E11 as 0x02 in Halten RS (0x22) and 0x10 in QS-S4 (0x30).
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxTest,
    ::testing::Values(
        // Toggled one by one, E06..E08 use 0x20, 0x40, 0x04: 0x64, not the composed 0x58.
        BoxCase{"HaltenE06E07E08Toggled",
                kHaltenRsKind,
                {{RB::ErrE06, 1}, {RB::ErrE07, 1}, {RB::ErrE08, 1}},
                3,
                0x64},
        // E08 and the cruise confirmation share bit 0x04: clearing either clears it.
        BoxCase{"HaltenClearE08ClearsShared",
                kHaltenRsKind,
                {{RB::ErrE08, 1}, {RB::CruiseConfirm, 1}, {RB::ErrE08, 0}},
                3,
                0x00},
        BoxCase{"HaltenClearCruiseClearsShared",
                kHaltenRsKind,
                {{RB::ErrE08, 1}, {RB::CruiseConfirm, 1}, {RB::CruiseConfirm, 0}},
                3,
                0x00},
        BoxCase{"HaltenE09", kHaltenRsKind, {{RB::ErrE09, 1}}, 3, 0x10},
        BoxCase{"HaltenBrakeAndE11", kHaltenRsKind, {{RB::Brake, 1}, {RB::ErrE11, 1}}, 4, 0x22},
        BoxCase{"QsS4ErrorFlags",
                kQsS4Kind,
                {{RB::ErrE06, 1}, {RB::ErrE07, 1}, {RB::ErrE08, 1}, {RB::ErrE09, 1}, {RB::CruiseConfirm, 1}},
                3,
                0x7C},
        BoxCase{"QsS4BrakeAndE11", kQsS4Kind, {{RB::Brake, 1}, {RB::ErrE11, 1}}, 4, 0x30},
        BoxCase{
            "QsS4ClearKeepsOthers", kQsS4Kind, {{RB::ErrE06, 1}, {RB::ErrE09, 1}, {RB::ErrE06, 0}}, 3, 0x10},
        BoxCase{"TestProtocolWritesNothing", kTestModeKind, {{RB::ErrE07, 1}, {RB::Brake, 1}}, 3, 0x00}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// After a text composed with E06 (0x40), clearing E06 clears its toggle bit
// 0x20 only.
TEST_F(ControllerLogicTest, ClearingAComposedBoxClearsItsToggleBitOnly) {
  RunAs(kHaltenRsKind);
  logic.m_errE06 = 1;
  logic.ComposeResponseTemplate();
  // No worker runs in this test, so the composed text is put into the frame by hand.
  ParseTemplate(logic.m_templateText, 15, logic.Link().TxFrame);
  ASSERT_EQ(Tx(3), 0x40);
  Tick(RB::ErrE06, 0);
  EXPECT_EQ(Tx(3), 0x40);
  // E07 was never ticked, but its toggle bit is 0x40, the one the composition used for E06.
  // Clearing E07 therefore removes what clearing E06 left behind.
  Tick(RB::ErrE07, 0);
  EXPECT_EQ(Tx(3), 0x00);
}

// The boxes write the layout of the frame being sent: with the combo box
// switched to QS-S4 while Halten RS frames go out, E06 still sets 0x20 of
// the Halten RS byte 3 (not QS-S4's 0x08).
TEST_F(ControllerLogicTest, BoxesFollowTheFrameBeingSentNotTheComboBox) {
  RunAs(kHaltenRsKind);
  // Changes the selection only; the link's active protocol stays Halten RS.
  logic.SelectProtocol(kQsS4Kind);
  Tick(RB::ErrE06, 1);
  EXPECT_EQ(Tx(3), 0x20);
}

// --- Trackbars ----------------------------------------------------------

struct TrackbarCase {
  const char* name;
  ProtocolKind protocol;
  int position;
  int shown;         // edit 1016
  // The low byte is expected right after it, at high + 1.
  std::size_t high;  // offset of the high byte written
  std::uint8_t hi, lo;
};

void PrintTo(const TrackbarCase& c, std::ostream* os) { *os << c.name; }

class TrackbarTest : public ControllerLogicTest, public ::testing::WithParamInterface<TrackbarCase> {};

TEST_P(TrackbarTest, SpeedTimeFollowsTheProtocol) {
  const TrackbarCase& c = GetParam();
  RunAs(c.protocol);
  logic.m_speedTimePos = c.position;
  // Only the V/T handler runs, so both the number shown and the two frame bytes are its work.
  logic.OnSpeedTimeTrackbar();
  EXPECT_EQ(logic.m_speedTime, c.shown);
  EXPECT_EQ(Tx(c.high), c.hi);
  EXPECT_EQ(Tx(c.high + 1), c.lo);
}

// Halten RS sends the position itself, so 1024 goes out as 04 00. The moving QS-S4 cases fit 2049
// - 2 * position: 1 gives 2047 (07 FF) and 1024 gives 1. Position 0 is a case of its own with 6000
// (17 70), not the 2049 that line would give.
INSTANTIATE_TEST_SUITE_P(Cases, TrackbarTest,
                         ::testing::Values(TrackbarCase{"Halten0", kHaltenRsKind, 0, 0, 7, 0x00, 0x00},
                                           TrackbarCase{"Halten1", kHaltenRsKind, 1, 1, 7, 0x00, 0x01},
                                           TrackbarCase{"Halten1024", kHaltenRsKind, 1024, 1024, 7, 0x04, 0x00},
                                           TrackbarCase{"QsS4Standstill", kQsS4Kind, 0, 6000, 8, 0x17, 0x70},
                                           TrackbarCase{"QsS4One", kQsS4Kind, 1, 2047, 8, 0x07, 0xFF},
                                           TrackbarCase{"QsS4Full", kQsS4Kind, 1024, 1, 8, 0x00, 0x01}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ControllerLogicTest, PowerGoesToItsByteByProtocol) {
  RunAs(kHaltenRsKind);
  logic.m_powerPos = 77;
  logic.OnPowerTrackbar();
  EXPECT_EQ(Tx(10), 77);
  // The same logic object changes protocol, and P has to move from byte 10 to byte 7. In a Halten
  // RS frame byte 7 is the high byte of V/T, so writing by the wrong layout would spoil the speed.
  RunAs(kQsS4Kind);
  logic.m_powerPos = 33;
  logic.OnPowerTrackbar();
  EXPECT_EQ(Tx(7), 33);
  EXPECT_EQ(logic.m_power, 33);
}

// With the test protocol V/T keeps its last value while P still follows.
TEST_F(ControllerLogicTest, TestProtocolKeepsSpeedTimeButShowsPower) {
  RunAs(kHaltenRsKind);
  logic.m_speedTimePos = 40;
  logic.OnSpeedTimeTrackbar();
  RunAs(kTestModeKind);
  // Differs from the 40 set before, so a V/T handler that still acted under the test protocol
  // would be noticed.
  logic.m_speedTimePos = 90;
  logic.m_powerPos = 60;
  logic.OnAllTrackbars();
  EXPECT_EQ(logic.m_speedTime, 40);
  EXPECT_EQ(logic.m_power, 60);
}

// The V/T value shown stays as it was when the frame could not be changed.
TEST_F(ControllerLogicTest, BusyFrameLeavesSpeedTimeShownUnchanged) {
  RunAs(kHaltenRsKind);
  // Another thread holds the frame being composed meanwhile.
  std::promise<void> holding, released;
  // The thread signals from inside WithTx, so once the wait below returns the frame is certainly
  // held.
  std::thread holder([&] {
    logic.Link().WithTx([&] {
      holding.set_value();
      // The wait is bounded: if the trackbar handler blocked until the frame was free, the holder
      // would let go after ten seconds and the test would fail instead of hanging.
      released.get_future().wait_for(std::chrono::seconds(10));
    });
  });
  holding.get_future().wait();
  logic.m_speedTimePos = 500;
  logic.OnSpeedTimeTrackbar();
  // Still the initial 0, not 500: a number the frame does not carry must not be shown.
  EXPECT_EQ(logic.m_speedTime, 0);
  logic.m_powerPos = 9;
  logic.OnPowerTrackbar();
  // P behaves differently from V/T: its number follows the trackbar even while the frame is held.
  EXPECT_EQ(logic.m_power, 9);
  // Release comes before join, or the join would wait out the ten seconds. The checks above are
  // EXPECTs for the same thread's sake: an ASSERT would return early and destroy a joinable
  // std::thread, which ends the program.
  released.set_value();
  holder.join();
}

// --- Request display ----------------------------------------------------

struct DecodeCase {
  const char* name;
  ProtocolKind protocol;
  Bytes request;
  // zero start, cruise, soft start, EBS, power limit, throttle, gear, speed limit, poles
  std::vector<std::string> texts;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTest : public ControllerLogicTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTest, ShowsTheRequestAndItsSettings) {
  const DecodeCase& c = GetParam();
  RunAs(c.protocol);
  ShowRx(c.request);
  // QS-S4 requests are shown with 20 bytes and Halten RS ones with 15; the cases use no other
  // protocol.
  const std::size_t length = c.protocol == kQsS4Kind ? 20 : 15;
  // The span points into a temporary Frame that lasts only to the end of this statement, so it
  // must not be kept in a variable.
  EXPECT_EQ(logic.m_rxText, FormatHex(std::span(FrameOf(c.request).data(), length)));
  // The order has to match the one listed at DecodeCase::texts, since the two vectors are compared
  // element by element.
  const std::vector<std::string> shown = {logic.m_zeroStartText, logic.m_cruiseText,     logic.m_softStartText,
                                          logic.m_ebsText,       logic.m_powerLimitText, logic.m_throttleText,
                                          logic.m_gearText,      logic.m_speedLimitText, logic.m_motorPolesText};
  EXPECT_EQ(shown, c.texts);
}

// The last byte is the XOR of the 14 before it. Byte 2 is the counter, byte 5 the gear as sent,
// byte 6 the mode bits, and byte 7 the power limit, 0x5A or 90.
const Bytes kHaltenRequest = {0x01, 0x03, 0x01, 0x00, 0x00, 0x05, 0x08, 0x5A, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xD5};
// Works on its own copy, so the shared request stays as it is. The checksum is not renewed; ShowRx
// hands the request straight to the display logic, and the expected texts do not depend on it.
Bytes WithByte(Bytes bytes, std::size_t i, std::uint8_t value) {
  bytes[i] = value;
  return bytes;
}
const Bytes kQsS4Request = {0x01, 0x14, 0x01, 0x01, 0x05, 0x00, 0x1E, 0x00, 0x6B, 0x01,
                            0x01, 0x00, 0x5A, 0x01, 0x02, 0x1C, 0x00, 0x00, 0x0C, 0x2C};

// With counter 1 the gear byte 5 shows unchanged; with counter 0 it becomes 5 - 123 = -118, or
// FFFFFF8A. Mode byte 0x08 shows soft start alone, and 0x06 shows zero start and cruise instead.
// In the QS-S4 throttle case bytes 16 and 17 make 0x044C, shown as 1100.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTest,
    ::testing::Values(
        DecodeCase{
            "HaltenCounter1", kHaltenRsKind, kHaltenRequest, {"0", "0", "1", "1", "90", "", "05", "", ""}},
        // 5 - 0x7B is negative and shows as its 32-bit two's complement.
        DecodeCase{"HaltenCounter0NegativeGear",
                   kHaltenRsKind,
                   WithByte(kHaltenRequest, 2, 0x00),
                   {"0", "0", "1", "1", "90", "", "FFFFFF8A", "", ""}},
        DecodeCase{"HaltenCounter81UsesLowSevenBits",
                   kHaltenRsKind,
                   WithByte(kHaltenRequest, 2, 0x81),
                   {"0", "0", "1", "1", "90", "", "05", "", ""}},
        DecodeCase{"HaltenModeBits",
                   kHaltenRsKind,
                   WithByte(kHaltenRequest, 6, 0x06),
                   {"1", "1", "0", "1", "90", "", "05", "", ""}},
        DecodeCase{"QsS4", kQsS4Kind, kQsS4Request, {"0", "0", "1", "1", "1", "0", "05", "90", "30"}},
        DecodeCase{"QsS4ThrottleAndCruise",
                   kQsS4Kind,
                   WithByte(WithByte(WithByte(kQsS4Request, 16, 0x04), 17, 0x4C), 18, 0x4C),
                   {"0", "1", "1", "1", "1", "1100", "05", "90", "30"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A Halten RS decoding empties what that protocol does not carry; the test
// protocol shows 20 raw bytes and leaves the settings as they were.
TEST_F(ControllerLogicTest, ProtocolsKeepOrClearTheSettingsTheyDoNotCarry) {
  RunAs(kQsS4Kind);
  // Fills throttle, speed limit and poles with 0, 90 and 30 first, so that finding them empty
  // later is the doing of the Halten RS decoding.
  ShowRx(kQsS4Request);
  RunAs(kHaltenRsKind);
  ShowRx(kHaltenRequest);
  EXPECT_EQ(logic.m_throttleText, "");
  EXPECT_EQ(logic.m_speedLimitText, "");
  EXPECT_EQ(logic.m_motorPolesText, "");
  RunAs(kTestModeKind);
  ShowRx(kQsS4Request);
  EXPECT_EQ(logic.m_rxText, FormatHex(kQsS4Request));
  EXPECT_EQ(logic.m_gearText, "05");
  // The power limit is the telling one: 90 is left from the Halten RS request, whereas decoding
  // this request as QS-S4 would have shown 1.
  EXPECT_EQ(logic.m_powerLimitText, "90");
}

// The frame is decoded by the protocol it was read with: switching the combo
// box during a Halten RS read does not decode the request as QS-S4.
TEST_F(ControllerLogicTest, RequestsAreDecodedByTheProtocolTheyWereReadWith) {
  RunAs(kHaltenRsKind);
  logic.SelectProtocol(kQsS4Kind);
  ShowRx(kHaltenRequest);
  // Fifteen bytes show that the Halten RS layout was used; the QS-S4 one would have shown 20.
  EXPECT_EQ(logic.m_rxText, FormatHex(kHaltenRequest));
  EXPECT_EQ(logic.m_gearText, "05");
}

TEST_F(ControllerLogicTest, SecondLineShowsTheRequestBefore) {
  RunAs(kHaltenRsKind);
  ShowRx(kHaltenRequest);
  // Only the counter differs, which is enough to tell the two lines apart.
  const Bytes second = WithByte(kHaltenRequest, 2, 0x02);
  ShowRx(second);
  EXPECT_EQ(logic.m_rxPrevText, FormatHex(kHaltenRequest));
  EXPECT_EQ(logic.m_rxText, FormatHex(second));
}

TEST_F(ControllerLogicTest, StatusTexts) {
  // Besides the statuses with words of their own, a value is shown in hex with at least two
  // digits: 11 is 0B and 26 is 1A. Of the negative ones -1 gives an empty text, while -2 appears
  // as its 32-bit two's complement.
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {-1, ""},        {0, "Time Out"}, {1, "1й пакет"}, {2, "2й пакет"}, {3, "03"},
      {6, "06"},       {11, "0B"},      {16, "10"},      {26, "1A"},      {300, "300/600 пак. зап."},
      {-2, "FFFFFFFE"}};
  for (const auto& [status, text] : cases) EXPECT_EQ(ReadStatusText(status), text) << status;
}

TEST_F(ControllerLogicTest, ResponseLineShowsTheFrameOfTheProtocolSent) {
  // Sixteen bytes, one more than a Halten RS frame: the final 0xAA must not reach the line, which
  // ends with 0x90 and a space.
  const Frame tx =
      FrameOf({0x36, 0x01, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x75, 0x31, 0x23, 0x90, 0xAA});
  LinkEvent event;
  event.kind = LinkEvent::Kind::ShowTx;
  event.tx = tx;
  RunAs(kHaltenRsKind);
  logic.HandleLinkEvent(event);
  EXPECT_EQ(logic.m_txText, "36 01 00 00 20 00 00 00 00 00 05 75 31 23 90 ");
  RunAs(kQsS4Kind);
  logic.HandleLinkEvent(event);
  // Fourteen bytes at three characters each, two digits and a space. The event is the same as
  // before; only the link's protocol has changed.
  EXPECT_EQ(logic.m_txText.size(), 14u * 3);
  RunAs(kTestModeKind);
  logic.HandleLinkEvent(event);
  // The line is emptied, so the response of the protocol used before does not stay on display.
  EXPECT_EQ(logic.m_txText, "");
}

// --- Hidden test button -------------------------------------------------

class TestButtonTest : public ControllerLogicTest {
 protected:
  void SetUp() override {
    // The test's name in the path keeps the directories of the tests in one run apart.
    dir = std::filesystem::temp_directory_path() /
          ("zentor2_dump_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  // Runs after a failed assertion too, so the written table does not stay behind.
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(TestButtonTest, ShowsLinkStatusWithItsHint) {
  // The number is always followed by a space, with a hint or without, hence "-1 ". Status 3 counts
  // as a timeout here, while ReadStatusText gives 03 for it.
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {-1, "-1 "}, {0, "0 (TimeOut)"}, {3, "3 (TimeOut)"}, {1, "1 (1й пакет)"}, {2, "2 (2й пакет)"}, {16, "16 "}};
  RunAs(kHaltenRsKind);
  for (const auto& [status, text] : cases) {
    logic.Link().LinkStatus.store(status);
    logic.OnTestButton(dir);
    EXPECT_EQ(logic.m_statusText, text);
  }
}

TEST_F(TestButtonTest, TestProtocolShowsTheRulerAndWritesTheTable) {
  RunAs(kTestModeKind);
  logic.OnTestButton(dir);
  EXPECT_EQ(logic.m_rxText, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13");
  // An empty error means the table was written; the lines below then read it back from the
  // directory passed in.
  EXPECT_EQ(logic.m_dumpError, "");
  std::ifstream file(dir / "b5hex-5.txt");
  std::string first;
  std::getline(file, first);
  // Searching backwards from position 0 can match only at the start of the line. If the file could
  // not be opened, the line is empty and the check fails.
  EXPECT_EQ(first.rfind("76 FFFFFFFB FFFFFFFC 21 ", 0), 0u) << first;
}

TEST_F(TestButtonTest, UnwritableTableIsReported) {
  RunAs(kHaltenRsKind);
  // The parent directory does not exist, so the file cannot be created whatever rights the user
  // running the tests has.
  logic.OnTestButton(dir / "missing" / "deeper");
  EXPECT_NE(logic.m_dumpError.find("b5hex-5.txt"), std::string::npos) << logic.m_dumpError;
  // The link has not run, so its status is still the initial -1.
  EXPECT_EQ(logic.m_statusText, "-1 ");  // the handler goes on
}

}  // namespace
}  // namespace scooter
