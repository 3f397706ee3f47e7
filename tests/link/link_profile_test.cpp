#include "link/link_profile.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "protocol/frame_bytes.h"
#include "protocol/frames.h"

namespace scooter {
namespace {

using testing::FrameOf;

// Lengths are in bytes and seen from the role under test. The two roles mirror each other: with
// QsS4 the controller receives 20 and sends 14, the display receives 14 and sends 20.
struct LengthCase {
  LinkRole role;
  ProtocolKind protocol;
  std::size_t received;
  std::size_t sent;
};

class FrameLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(FrameLengthTest, ByProgramAndProtocol) {
  const LengthCase& c = GetParam();
  const LinkProfile& profile = ProfileFor(c.role, c.protocol);
  EXPECT_EQ(profile.received.length, c.received);
  EXPECT_EQ(profile.sentLength, c.sent);

  // The sender writes exactly what the step says it prepared.
  Frame tx = FrameOf("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14");
  Frame wire{};
  // The template text holds 20 bytes, as many as the longest sent frame in the table. Rows with a
  // sent length of 0 (Test and None) expect 0 back even though the template is full.
  EXPECT_EQ(PrepareNextFrame(c.role, c.protocol, tx, wire, 0), c.sent);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameLengthTest,
                         ::testing::Values(LengthCase{LinkRole::Controller, kTestModeKind, 20, 0},
                                           LengthCase{LinkRole::Controller, kHaltenRsKind, 15, 15},
                                           LengthCase{LinkRole::Controller, kQsS4Kind, 20, 14},
                                           LengthCase{LinkRole::Controller, ProtocolKind::None, 0, 0},
                                           LengthCase{LinkRole::Display, kTestModeKind, 15, 0},
                                           LengthCase{LinkRole::Display, kHaltenRsKind, 15, 15},
                                           LengthCase{LinkRole::Display, kQsS4Kind, 14, 20},
                                           LengthCase{LinkRole::Display, ProtocolKind::None, 0, 0}));

// Every wait, interval, pause and capture row of each program under each
// protocol, as the descriptions give them to the workers.
struct TimingCase {
  const char* name;
  LinkRole role;
  ProtocolKind protocol;
  std::array<int, 3> singleRead;      // first, second, rest (ms)
  std::array<int, 3> continuousHunt;  // the same
  std::size_t rxNotifyEvery;
  std::size_t txNotifyEvery;
  int txPause;  // ms
  std::size_t captureFrames;
  const char* capturePrefix;
  bool maskList;
};

class TimingTest : public ::testing::TestWithParam<TimingCase> {};

// Flattens the three waits so that one comparison covers them and a failure prints them together.
// count() gives ticks of each field's own duration type without converting, so the expected
// numbers are milliseconds only while those fields are.
std::array<int, 3> Ms(const HuntWaits& w) {
  return {static_cast<int>(w.first.count()), static_cast<int>(w.second.count()), static_cast<int>(w.rest.count())};
}

TEST_P(TimingTest, ByProgramAndProtocol) {
  const TimingCase& c = GetParam();
  const LinkProfile& profile = ProfileFor(c.role, c.protocol);
  EXPECT_EQ(Ms(profile.singleRead), c.singleRead);
  EXPECT_EQ(Ms(profile.continuousHunt), c.continuousHunt);
  // The same for every row, so it is checked as a literal and has no column in TimingCase.
  EXPECT_EQ(profile.continuousFrame.count(), 500);
  EXPECT_EQ(profile.rxNotifyEvery, c.rxNotifyEvery);
  EXPECT_EQ(profile.txNotifyEvery, c.txNotifyEvery);
  EXPECT_EQ(profile.txPause.count(), c.txPause);
  // The extra parentheses keep the preprocessor from splitting the braced list into several macro
  // arguments at its commas.
  EXPECT_EQ(Ms(profile.captureHunt), (std::array<int, 3>{250, 200, 200}));
  EXPECT_EQ(profile.captureFrame.count(), 500);
  EXPECT_EQ(profile.capture.frameCount, c.captureFrames);
  EXPECT_STREQ(profile.capture.namePrefix, c.capturePrefix);
  EXPECT_EQ(profile.capture.maskList, c.maskList);
  // The capture's file lines are the received frames.
  EXPECT_EQ(profile.capture.frameLength, profile.received.length);
  // Only the DisplayHalten row sets maskList; for the others the two byte positions are not
  // compared.
  if (c.maskList) {
    EXPECT_EQ(profile.capture.counterByte, 1u);
    EXPECT_EQ(profile.capture.maskByte, 13u);
  }
}

constexpr std::array<int, 3> kFirstThenFrame{250, 200, 200};
constexpr std::array<int, 3> kDisplayHunt{500, 500, 500};

INSTANTIATE_TEST_SUITE_P(
    Cases, TimingTest,
    ::testing::Values(
        TimingCase{"ControllerTest", LinkRole::Controller, kTestModeKind, {250, 250, 350}, kFirstThenFrame, 1, 10,
                   100, 0, "", false},
        TimingCase{"ControllerHalten", LinkRole::Controller, kHaltenRsKind, {250, 250, 200}, kFirstThenFrame, 5,
                   5, 200, 300, "bk", false},
        TimingCase{"ControllerQsS4", LinkRole::Controller, kQsS4Kind, {250, 250, 200}, kFirstThenFrame, 10, 10,
                   100, 600, "bk", false},
        TimingCase{"ControllerNone", LinkRole::Controller, ProtocolKind::None, {250, 250, 200}, kFirstThenFrame, 1, 10,
                   100, 0, "", false},
        TimingCase{"DisplayTest", LinkRole::Display, kTestModeKind, {250, 250, 350}, kDisplayHunt, 1, 10, 80, 0,
                   "", false},
        TimingCase{"DisplayHalten", LinkRole::Display, kHaltenRsKind, {250, 250, 500}, kDisplayHunt, 5, 5, 160,
                   600, "km", true},
        TimingCase{"DisplayQsS4", LinkRole::Display, kQsS4Kind, {250, 250, 200}, kDisplayHunt, 10, 10, 80, 600,
                   "km", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace scooter
