#include "protocol/qs_s4.h"

#include <gtest/gtest.h>

#include <string>

#include "frame_bytes.h"
#include "protocol/frames.h"
#include "protocol/hex_text.h"
#include "protocol/protocol_description.h"

namespace scooter {
namespace {

using testing::Bytes;
using testing::FrameOf;
using testing::Head;

struct ResponseCase {
  const char* name;
  std::uint8_t errorFlags;
  std::uint8_t brakeFlags;
  std::uint8_t power;
  int slider;
  const char* text;
  const char* frame;
};

class QsS4ResponseTest : public ::testing::TestWithParam<ResponseCase> {};

// From the controls to the template, to the frame on the wire, to what the
// display decodes.
TEST_P(QsS4ResponseTest, TemplateToWire) {
  const ResponseCase& c = GetParam();
  const std::uint16_t period = QsS4SpeedPeriod(c.slider);
  const std::string text = ComposeQsS4ResponseText(c.errorFlags, c.brakeFlags, c.power, period);
  ASSERT_EQ(text, c.text);

  Frame tx{};
  Frame wire{};
  ASSERT_EQ(ParseTemplate(text, TemplateMaxCount(LinkRole::Controller, kQsS4Kind), tx), 13u);
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_EQ(PrepareNextFrame(LinkRole::Controller, kQsS4Kind, tx, wire, 0), 14u);
    EXPECT_EQ(Head(wire, 14), Bytes(c.frame)) << "every frame is the same";
    EXPECT_EQ(Head(tx, 14), Bytes(c.frame));
  }
  const QsS4ResponseFields fields = DecodeQsS4Response(wire);
  EXPECT_EQ(fields.speedPeriod, period);
  EXPECT_EQ(fields.power, c.power);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QsS4ResponseTest,
    ::testing::Values(ResponseCase{"all_clear_standstill", 0x00, 0x00, 5, 0, "02 0E 01 00 00 00 00 05 17 70 00 00 0C",
                                   "02 0E 01 00 00 00 00 05 17 70 00 00 0C 63"},
                      ResponseCase{"e07_brake_slider_100", qs_s4::kErrE07, qs_s4::kBrake, 50, 100,
                                   "02 0E 01 40 20 00 00 32 07 39 00 00 0C",
                                   "02 0E 01 40 20 00 00 32 07 39 00 00 0C 6D"},
                      ResponseCase{"brake_and_e11_share_byte_4", 0x00, qs_s4::kBrake | qs_s4::kErrE11, 0, 0,
                                   "02 0E 01 00 30 00 00 00 17 70 00 00 0C",
                                   "02 0E 01 00 30 00 00 00 17 70 00 00 0C 56"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct RequestCase {
  const char* name;
  std::uint8_t gear, startFlags, ebs, softStart, speedLimit, powerLimit;
  std::uint16_t throttle;
  std::uint8_t cruiseFlags;
  const char* text;
  const char* frame;
  QsS4RequestFields decoded;
};

class QsS4RequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(QsS4RequestTest, TemplateToWireAndBack) {
  const RequestCase& c = GetParam();
  const std::string text = ComposeQsS4RequestText(c.gear, c.startFlags, c.ebs, c.softStart, c.speedLimit, c.powerLimit,
                                                  c.throttle, c.cruiseFlags);
  ASSERT_EQ(text, c.text);

  Frame tx{};
  Frame wire{};
  ASSERT_EQ(ParseTemplate(text, TemplateMaxCount(LinkRole::Display, kQsS4Kind), tx), 19u);
  ASSERT_EQ(PrepareNextFrame(LinkRole::Display, kQsS4Kind, tx, wire, c.gear), 20u);
  EXPECT_EQ(Head(wire, 20), Bytes(c.frame));
  EXPECT_EQ(Head(tx, 20), Bytes(c.frame));

  const QsS4RequestFields f = DecodeQsS4Request(wire);
  const QsS4RequestFields& e = c.decoded;
  EXPECT_EQ(f.throttle, e.throttle);
  EXPECT_EQ(f.gearCode, e.gearCode);
  EXPECT_EQ(f.zeroStart, e.zeroStart);
  EXPECT_EQ(f.cruise, e.cruise);
  EXPECT_EQ(f.softStart, e.softStart);
  EXPECT_EQ(f.ebsLevel, e.ebsLevel);
  EXPECT_EQ(f.powerLimit, e.powerLimit);
  EXPECT_EQ(f.speedLimit, e.speedLimit);
  EXPECT_EQ(f.motorPoles, e.motorPoles);
}

INSTANTIATE_TEST_SUITE_P(Cases, QsS4RequestTest,
                         ::testing::Values(RequestCase{"gear_5_soft_start",
                                                       5,
                                                       0x00,
                                                       1,
                                                       1,
                                                       90,
                                                       1,
                                                       0,
                                                       qs_s4::kCruiseBase,
                                                       "01 14 01 01 05 00 1E 00 6B 01 01 00 5A 01 02 1C 00 00 0C",
                                                       "01 14 01 01 05 00 1E 00 6B 01 01 00 5A 01 02 1C 00 00 0C 2C",
                                                       {0, 5, 0, 0, 1, 1, 1, 90, 30}},
                                           RequestCase{"full_throttle_and_cruise",
                                                       5,
                                                       0x00,
                                                       1,
                                                       1,
                                                       90,
                                                       1,
                                                       1100,
                                                       qs_s4::kCruiseBase | qs_s4::kCruise,
                                                       "01 14 01 01 05 00 1E 00 6B 01 01 00 5A 01 02 1C 04 4C 4C",
                                                       "01 14 01 01 05 00 1E 00 6B 01 01 00 5A 01 02 1C 04 4C 4C 24",
                                                       {1100, 5, 0, 1, 1, 1, 1, 90, 30}},
                                           RequestCase{"throttle_256_zero_start",
                                                       3,
                                                       qs_s4::kZeroStart,
                                                       2,
                                                       0,
                                                       100,
                                                       100,
                                                       256,
                                                       qs_s4::kCruiseBase,
                                                       "01 14 01 01 03 40 1E 00 6B 02 00 00 64 64 02 1C 01 00 0C",
                                                       "01 14 01 01 03 40 1E 00 6B 02 00 00 64 64 02 1C 01 00 0C 32",
                                                       {256, 3, 1, 0, 0, 2, 100, 100, 30}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(QsS4Request, GearCodeReplacesWhateverTheTemplateHeld) {
  Frame tx = FrameOf("01 14 01 01 09 00 1E 00 6B 01 01 00 5A 01 02 1C 00 00 0C");
  Frame wire{};
  PrepareNextFrame(LinkRole::Display, kQsS4Kind, tx, wire, 3);
  EXPECT_EQ(wire[4], 0x03);
  EXPECT_EQ(XorChecksum(Head(wire, 20)), 0);
  PrepareNextFrame(LinkRole::Display, kQsS4Kind, tx, wire, 7);
  EXPECT_EQ(wire[4], 0x07) << "a new gear reaches the very next frame";
  EXPECT_EQ(XorChecksum(Head(wire, 20)), 0);
}

// Bytes behind the frame (left by an earlier, longer template) are neither
// covered by the checksum nor touched.
TEST(QsS4Response, ChecksumCoversBytes0To12Only) {
  Frame tx = FrameOf("02 0E 01 00 00 00 00 05 17 70 00 00 0C", 0xAA);
  FinalizeQsS4Response(tx);
  EXPECT_EQ(tx[13], 0x63);
  for (std::size_t i = 14; i < tx.size(); ++i) EXPECT_EQ(tx[i], 0xAA) << "byte " << i;
}

struct PeriodCase {
  int slider;
  std::uint16_t period;
};

class QsS4SpeedPeriodTest : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(QsS4SpeedPeriodTest, LargerIsSlower) { EXPECT_EQ(QsS4SpeedPeriod(GetParam().slider), GetParam().period); }

INSTANTIATE_TEST_SUITE_P(Cases, QsS4SpeedPeriodTest,
                         ::testing::Values(PeriodCase{0, 6000}, PeriodCase{1, 2047}, PeriodCase{100, 1849},
                                           PeriodCase{1024, 1},
                                           // Out of the slider's range: held to it.
                                           PeriodCase{-5, 6000}, PeriodCase{5000, 1}));

}  // namespace
}  // namespace scooter
