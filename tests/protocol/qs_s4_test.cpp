/*
 * Runs QS-S4 frames through composing, parsing, sending and decoding, in both directions, against
 * byte strings written out by hand. Control values become template text, ParseTemplate loads that
 * text into `tx`, and PrepareNextFrame completes the frame with its checksum in both `tx` and
 * `wire`. The decoders then read `wire`, so an error shared by composer and decoder still shows up
 * in the literal bytes. Further tests cover gear replacement, the reach of the response checksum
 * and the slider's conversion to a speed period.
 */
#include "protocol/qs_s4.h"

#include <gtest/gtest.h>

#include <string>

#include "frame_bytes.h"
#include "protocol/frames.h"
#include "protocol/hex_text.h"
#include "protocol/protocol_description.h"
#include "util/builtin_protocols.h"

namespace scooter {
namespace {

using testing::Bytes;
using testing::FrameOf;
using testing::Head;

// `text` holds the 13 bytes the template supplies; `frame` is the same bytes plus the checksum as
// the 14th. `period` is stated separately because the controls hold a slider position, not the
// period that goes on the wire.
struct ResponseCase {
  // Becomes the suffix of the generated test name, so it must be unique within the suite and use
  // only letters, digits and underscores.
  const char* name;
  ResponseControls controls;
  int period;
  const char* text;
  const char* frame;
};

class QsS4ResponseTest : public ::testing::TestWithParam<ResponseCase> {};

// From the controls to the template, to the frame on the wire, to what the
// display decodes.
TEST_P(QsS4ResponseTest, TemplateToWire) {
  const ResponseCase& c = GetParam();
  // A failed composition turns into empty text, which the next assertion reports as a mismatch.
  const std::string text = ComposeResponseText(QsS4(), c.controls).value_or("");
  ASSERT_EQ(text, c.text);

  Frame tx{};
  Frame wire{};
  ASSERT_EQ(ParseTemplate(text, TemplateMaxCount(LinkRole::Controller, kQsS4Kind), tx), 13u);
  // The second pass starts from a `tx` that already carries a checksum. Folding that old byte into
  // the new sum would change the frame, so equality here shows that preparing is repeatable.
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_EQ(PrepareNextFrame(LinkRole::Controller, kQsS4Kind, tx, wire, 0), 14u);
    EXPECT_EQ(Head(wire, 14), Bytes(c.frame)) << "every frame is the same";
    EXPECT_EQ(Head(tx, 14), Bytes(c.frame));
  }
  // The period travels high byte first in bytes 8 and 9: 07 39 is 0x0739, or 1849. Power is byte
  // 7, where 32 is 50.
  const QsS4ResponseFields fields = DecodeQsS4Response(wire);
  EXPECT_EQ(fields.speedPeriod, c.period);
  EXPECT_EQ(fields.power, c.controls.power);
}

// In the last case brake (0x20) and E11 (0x10) combine to 0x30 in byte 4, so neither flag may
// overwrite the other. Controls left out stay zero, and slider 0 yields period 6000, sent as 17
// 70.
INSTANTIATE_TEST_SUITE_P(Cases, QsS4ResponseTest,
                         ::testing::Values(ResponseCase{"all_clear_standstill",
                                                        {.power = 5},
                                                        6000,
                                                        "02 0E 01 00 00 00 00 05 17 70 00 00 0C",
                                                        "02 0E 01 00 00 00 00 05 17 70 00 00 0C 63"},
                                           ResponseCase{"e07_brake_slider_100",
                                                        {.brake = 1, .errE07 = 1, .speedPosition = 100, .power = 50},
                                                        1849,
                                                        "02 0E 01 40 20 00 00 32 07 39 00 00 0C",
                                                        "02 0E 01 40 20 00 00 32 07 39 00 00 0C 6D"},
                                           ResponseCase{"brake_and_e11_share_byte_4",
                                                        {.brake = 1, .errE11 = 1},
                                                        6000,
                                                        "02 0E 01 00 30 00 00 00 17 70 00 00 0C",
                                                        "02 0E 01 00 30 00 00 00 17 70 00 00 0C 56"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct RequestCase {
  const char* name;
  RequestControls controls;
  const char* text;
  const char* frame;
  // Filled by position in the cases below, so reordering the fields of QsS4RequestFields would
  // silently shift the expected values.
  QsS4RequestFields decoded;
};

class QsS4RequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(QsS4RequestTest, TemplateToWireAndBack) {
  const RequestCase& c = GetParam();
  const std::string text = ComposeRequestText(QsS4(), c.controls).value_or("");
  ASSERT_EQ(text, c.text);

  Frame tx{};
  Frame wire{};
  ASSERT_EQ(ParseTemplate(text, TemplateMaxCount(LinkRole::Display, kQsS4Kind), tx), 19u);
  ASSERT_EQ(PrepareNextFrame(LinkRole::Display, kQsS4Kind, tx, wire, c.controls.gearCode), 20u);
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

// Throttle 1100 is 0x044C, sent as 04 4C in bytes 16 and 17, while cruise adds 0x40 to byte 18,
// turning 0C into 4C. Throttle 256 goes out as 01 00 and would decode as 1 if the two bytes were
// swapped.
INSTANTIATE_TEST_SUITE_P(
    Cases, QsS4RequestTest,
    ::testing::Values(
        RequestCase{"gear_5_soft_start",
                    {.gearCode = 5, .softStart = 1, .ebsLevel = 1, .maxSpeed = 90, .maxPower = 1},
                    "01 14 01 01 05 00 1E 00 6B 01 01 00 5A 01 02 1C 00 00 0C",
                    "01 14 01 01 05 00 1E 00 6B 01 01 00 5A 01 02 1C 00 00 0C 2C",
                    {0, 5, 0, 0, 1, 1, 1, 90, 30}},
        RequestCase{"full_throttle_and_cruise",
                    {.gearCode = 5,
                     .cruise = 1,
                     .softStart = 1,
                     .ebsLevel = 1,
                     .maxSpeed = 90,
                     .maxPower = 1,
                     .throttle = 1100},
                    "01 14 01 01 05 00 1E 00 6B 01 01 00 5A 01 02 1C 04 4C 4C",
                    "01 14 01 01 05 00 1E 00 6B 01 01 00 5A 01 02 1C 04 4C 4C 24",
                    {1100, 5, 0, 1, 1, 1, 1, 90, 30}},
        RequestCase{"throttle_256_zero_start",
                    {.gearCode = 3, .zeroStart = 1, .ebsLevel = 2, .maxSpeed = 100, .maxPower = 100, .throttle = 256},
                    "01 14 01 01 03 40 1E 00 6B 02 00 00 64 64 02 1C 01 00 0C",
                    "01 14 01 01 03 40 1E 00 6B 02 00 00 64 64 02 1C 01 00 0C 32",
                    {256, 3, 1, 0, 0, 2, 100, 100, 30}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(QsS4Request, GearCodeReplacesWhateverTheTemplateHeld) {
  // The template's gear byte is 09, a value neither call passes, so a gear left unreplaced cannot
  // go unnoticed.
  Frame tx = FrameOf("01 14 01 01 09 00 1E 00 6B 01 01 00 5A 01 02 1C 00 00 0C");
  Frame wire{};
  PrepareNextFrame(LinkRole::Display, kQsS4Kind, tx, wire, 3);
  EXPECT_EQ(wire[4], 0x03);
  // The last byte is the XOR of the 19 before it, so XOR over all 20 cancels to zero. This holds
  // only if the checksum was computed after the gear was put in.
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
  // Byte 13 held 0xAA beforehand; including it in the sum would give 0xC9 instead of 0x63.
  EXPECT_EQ(tx[13], 0x63);
  for (std::size_t i = 14; i < tx.size(); ++i) EXPECT_EQ(tx[i], 0xAA) << "byte " << i;
}

struct PeriodCase {
  int slider;
  int period;
};

class QsS4SpeedPeriodTest : public ::testing::TestWithParam<PeriodCase> {};

// The V/T trackbar's value in a QS-S4 response.
TEST_P(QsS4SpeedPeriodTest, LargerIsSlower) {
  // Must stop the test here, since the next line dereferences `speedControl`.
  ASSERT_TRUE(QsS4().speedControl);
  EXPECT_EQ(QsS4().speedControl->ValueOf(GetParam().slider), GetParam().period);
}

// From 1 to 1024 the listed points fit 2049 - 2 * slider: 100 gives 1849 and 1024 gives 1. Slider
// 0 stands apart at 6000, where that line would give 2049.
INSTANTIATE_TEST_SUITE_P(Cases, QsS4SpeedPeriodTest,
                         ::testing::Values(PeriodCase{0, 6000}, PeriodCase{1, 2047}, PeriodCase{100, 1849},
                                           PeriodCase{1024, 1},
                                           // Out of the slider's range: held to it.
                                           PeriodCase{-5, 6000}, PeriodCase{5000, 1}));

}  // namespace
}  // namespace scooter
