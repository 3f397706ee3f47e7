#include "protocol/protocol_description.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "frame_bytes.h"
#include "worked_frames.h"
#include "protocol/bytes.h"
#include "protocol/frames.h"
#include "protocol/hex_text.h"
#include "util/builtin_protocols.h"

namespace scooter {
namespace {

using testing::Bytes;
using testing::FrameOf;
using testing::kHaltenRequest;
using testing::kHaltenResponsePlain;
using testing::kHaltenResponseWire;
using testing::kQsS4Request;
using testing::kQsS4Response;

using Values = std::vector<FieldValue>;

// --- Decoding the worked example frames --------------------------------

struct DecodeCase {
  // Names the test and, through PrintTo, stands for the whole case in failure messages.
  const char* name;
  const ProtocolDescription* protocol;
  Direction direction;
  // The bytes as sent, still masked where the protocol masks them.
  const char* wire;
  Values expected;  // every row of the direction, in table order
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DecodeCase. Without it the parameter would be printed as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Compares whole lists, so a missing, extra or reordered field fails just as a wrong value does.
TEST_P(DecodeTest, GivesEveryFieldOfTheFrame) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(DecodeFields(*c.protocol, c.direction, FrameOf(c.wire)), c.expected);
}

using F = Field;
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTest,
    ::testing::Values(
        DecodeCase{"HaltenRequestCounter01",
                   &HaltenRs(),
                   Direction::Request,
                   kHaltenRequest,
                   {{F::GearCode, 5}, {F::ZeroStart, 0}, {F::Cruise, 0}, {F::SoftStart, 1}, {F::EbsLevel, 1},
                    {F::PowerLimit, 90}}},
        // Counter 00 masks with 7B: a gear byte of 05 is below its mask.
        DecodeCase{"HaltenRequestGearCodeIsMinus118For8A",
                   &HaltenRs(),
                   Direction::Request,
                   "01 03 00 00 00 05 08 5A 00 80 01 00 00 00 D4",
                   {{F::GearCode, -118}, {F::ZeroStart, 0}, {F::Cruise, 0}, {F::SoftStart, 1}, {F::EbsLevel, 1},
                    {F::PowerLimit, 90}}},
        DecodeCase{"HaltenRequestCounter81MasksLike01",
                   &HaltenRs(),
                   Direction::Request,
                   "01 03 81 00 00 05 0E 64 00 80 02 00 00 00 6E",
                   {{F::GearCode, 5}, {F::ZeroStart, 1}, {F::Cruise, 1}, {F::SoftStart, 1}, {F::EbsLevel, 2},
                    {F::PowerLimit, 100}}},
        DecodeCase{"HaltenResponseBrakeSpeed0Power5",
                   &HaltenRs(),
                   Direction::Response,
                   kHaltenResponseWire,
                   {{F::SpeedTime, 0}, {F::Power, 5}, {F::Brake, 1}, {F::CruiseConfirm, 0}, {F::ErrE06, 0},
                    {F::ErrE07, 0}, {F::ErrE08, 0}, {F::ErrE09, 0}, {F::ErrE11, 0}}},
        // Unmasked: 36 05 00 74 02 00 00 04 00 00 64: speed 1024, power
        // 100, E06 E07 E09, bit 04 (E08 and the cruise confirmation), E11.
        DecodeCase{"HaltenResponseEveryBoxAndFullSpeed",
                   &HaltenRs(),
                   Direction::Response,
                   "36 05 00 A3 31 2F 00 33 2F 2F 93 A4 60 2F C5",
                   {{F::SpeedTime, 1024}, {F::Power, 100}, {F::Brake, 0}, {F::CruiseConfirm, 1}, {F::ErrE06, 1},
                    {F::ErrE07, 1}, {F::ErrE08, 1}, {F::ErrE09, 1}, {F::ErrE11, 1}}},
        DecodeCase{"QsS4RequestGear5SoftStart",
                   &QsS4(),
                   Direction::Request,
                   kQsS4Request,
                   {{F::Throttle, 0}, {F::GearCode, 5}, {F::ZeroStart, 0}, {F::Cruise, 0}, {F::SoftStart, 1},
                    {F::EbsLevel, 1}, {F::PowerLimit, 1}, {F::SpeedLimit, 90}, {F::MotorPoles, 30}}},
        DecodeCase{"QsS4RequestFullThrottleAndCruise",
                   &QsS4(),
                   Direction::Request,
                   "01 14 01 01 05 00 1E 00 6B 01 01 00 5A 01 02 1C 04 4C 4C 24",
                   {{F::Throttle, 1100}, {F::GearCode, 5}, {F::ZeroStart, 0}, {F::Cruise, 1}, {F::SoftStart, 1},
                    {F::EbsLevel, 1}, {F::PowerLimit, 1}, {F::SpeedLimit, 90}, {F::MotorPoles, 30}}},
        // The QS-S4 gear code travels as it is: 8A is 138, not negative.
        DecodeCase{"QsS4RequestZeroStartGear8A",
                   &QsS4(),
                   Direction::Request,
                   "01 14 01 01 8A 40 1E 00 6B 02 00 00 64 64 02 1C 01 00 0C BB",
                   {{F::Throttle, 256}, {F::GearCode, 0x8A}, {F::ZeroStart, 1}, {F::Cruise, 0}, {F::SoftStart, 0},
                    {F::EbsLevel, 2}, {F::PowerLimit, 100}, {F::SpeedLimit, 100}, {F::MotorPoles, 30}}},
        DecodeCase{"QsS4ResponseStandstillPower50",
                   &QsS4(),
                   Direction::Response,
                   kQsS4Response,
                   {{F::SpeedPeriod, 6000}, {F::Power, 50}, {F::Brake, 0}, {F::CruiseConfirm, 0}, {F::ErrE06, 0},
                    {F::ErrE07, 0}, {F::ErrE08, 0}, {F::ErrE09, 0}, {F::ErrE11, 0}}},
        DecodeCase{"QsS4ResponseE07Brake",
                   &QsS4(),
                   Direction::Response,
                   "02 0E 01 40 20 00 00 32 07 39 00 00 0C 6D",
                   {{F::SpeedPeriod, 1849}, {F::Power, 50}, {F::Brake, 1}, {F::CruiseConfirm, 0}, {F::ErrE06, 0},
                    {F::ErrE07, 1}, {F::ErrE08, 0}, {F::ErrE09, 0}, {F::ErrE11, 0}}},
        DecodeCase{"QsS4ResponseEveryBox",
                   &QsS4(),
                   Direction::Response,
                   "02 0E 01 7C 30 00 00 00 17 70 00 00 0C 2A",
                   {{F::SpeedPeriod, 6000}, {F::Power, 0}, {F::Brake, 1}, {F::CruiseConfirm, 1}, {F::ErrE06, 1},
                    {F::ErrE07, 1}, {F::ErrE08, 1}, {F::ErrE09, 1}, {F::ErrE11, 1}}},
        DecodeCase{"TestModeHasNoFields", &TestMode(), Direction::Request, kQsS4Request, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Decode, PlainFrameNeedsNoUnmasking) {
  EXPECT_EQ(DecodePlainFields(HaltenRs(), Direction::Response, FrameOf(kHaltenResponsePlain)),
            DecodeFields(HaltenRs(), Direction::Response, FrameOf(kHaltenResponseWire)));
  EXPECT_EQ(ValueOf(DecodePlainFields(HaltenRs(), Direction::Response, FrameOf(kHaltenResponsePlain)), F::Power), 5);
  EXPECT_EQ(ValueOf(DecodeFields(HaltenRs(), Direction::Response, FrameOf(kHaltenResponseWire)), F::Throttle),
            std::nullopt);
}

// The rows marked logged: the fields, names and order the frame lines
// carried before they carried the whole table (byte 7 of a Halten RS request
// was "limit_p8" there), which the per-protocol decoders give.
TEST(Decode, LoggedFieldsAreTheFrameLinesFields) {
  struct Case {
    const ProtocolDescription* protocol;
    Direction direction;
    std::vector<std::string_view> names;
  };
  const Case cases[] = {
      {&HaltenRs(), Direction::Request, {"gear_code", "zero_start", "cruise", "soft_start", "ebs_level", "power_limit"}},
      {&HaltenRs(), Direction::Response, {"speed_time", "power"}},
      {&QsS4(),
       Direction::Request,
       {"throttle", "gear_code", "zero_start", "cruise", "soft_start", "ebs_level", "power_limit", "speed_limit",
        "motor_poles"}},
      {&QsS4(), Direction::Response, {"speed_period", "power"}},
      {&TestMode(), Direction::Request, {}},
      {&TestMode(), Direction::Response, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> logged;
    for (const FieldRow& row : c.protocol->fields) {
      if (row.direction == c.direction && row.logged) logged.push_back(FieldName(row.field));
    }
    EXPECT_EQ(logged, c.names) << c.protocol->commandLineName << " " << static_cast<int>(c.direction);
  }
}

// --- The table agrees with the decoders the programs use today -----------

Values Legacy(const ProtocolDescription& protocol, Direction direction, const Frame& wire) {
  if (&protocol == &HaltenRs() && direction == Direction::Request) {
    const HaltenRequestFields f = DecodeHaltenRequest(wire);
    return {{F::GearCode, f.gearCode},   {F::ZeroStart, f.zeroStart}, {F::Cruise, f.cruise},
            {F::SoftStart, f.softStart}, {F::EbsLevel, f.ebsLevel},   {F::PowerLimit, f.limitP8}};
  }
  if (&protocol == &HaltenRs()) {
    Frame plain = wire;
    UnmaskResponse(plain);
    const HaltenResponseFields f = DecodeHaltenResponse(plain);
    return {{F::SpeedTime, f.speedTime}, {F::Power, f.power}};
  }
  if (direction == Direction::Request) {
    const QsS4RequestFields f = DecodeQsS4Request(wire);
    return {{F::Throttle, f.throttle},     {F::GearCode, f.gearCode},     {F::ZeroStart, f.zeroStart},
            {F::Cruise, f.cruise},         {F::SoftStart, f.softStart},   {F::EbsLevel, f.ebsLevel},
            {F::PowerLimit, f.powerLimit}, {F::SpeedLimit, f.speedLimit}, {F::MotorPoles, f.motorPoles}};
  }
  const QsS4ResponseFields f = DecodeQsS4Response(wire);
  return {{F::SpeedPeriod, f.speedPeriod}, {F::Power, f.power}};
}

// Every counter, every byte value somewhere: random frames, then the corners.
TEST(Decode, AgreesWithTodaysDecodersOnAnyFrame) {
  std::mt19937 random(20260516);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<Frame> frames;
  for (int i = 0; i < 4000; ++i) {
    Frame f{};
    for (auto& b : f) b = static_cast<std::uint8_t>(byte(random));
    frames.push_back(f);
  }
  Frame zeros{};
  Frame ones{};
  ones.fill(0xFF);
  frames.push_back(zeros);
  frames.push_back(ones);

  for (const ProtocolDescription* protocol : {&HaltenRs(), &QsS4()}) {
    for (Direction direction : {Direction::Request, Direction::Response}) {
      for (const Frame& frame : frames) {
        Values logged;
        for (const FieldValue& v : DecodeFields(*protocol, direction, frame)) {
          for (const FieldRow& row : protocol->fields) {
            if (row.field == v.field && row.direction == direction && row.logged) logged.push_back(v);
          }
        }
        ASSERT_EQ(logged, Legacy(*protocol, direction, frame))
            << protocol->commandLineName << " " << FormatHex(frame, protocol->Shape(direction).length);
      }
    }
  }
}

// --- SetField writes what the windows' controls write today --------------

struct WriteCase {
  const char* name;
  const ProtocolDescription* protocol;
  Direction direction;
  const char* frame;  // before
  Field field;
  int value;
  // A plain function pointer, so the lambdas in the table cannot capture anything; each one has to
  // repeat the number given in value, and the two must be changed together.
  void (*control)(Frame&);  // what the window's control does to the frame
};

// Keeps failure messages to the case name; otherwise the parameter would be dumped as bytes,
// pointers included.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteTest : public ::testing::TestWithParam<WriteCase> {};

// Starts two copies from the same frame, lets the control's code change one and SetField the
// other, and expects the same bytes in both.
TEST_P(WriteTest, ChangesTheFrameAsTheControlDoes) {
  const WriteCase& c = GetParam();
  Frame expected = FrameOf(c.frame);
  c.control(expected);
  Frame written = FrameOf(c.frame);
  // Stops if SetField reports that the table lacks the field, since comparing the bytes would then
  // say nothing about the write.
  ASSERT_TRUE(SetField(written, *c.protocol, c.direction, c.field, c.value));
  // Compares up to the maximum length and not just the frame's own, so a write behind the end of a
  // shorter frame shows too. As text, a difference is easy to read in the output.
  EXPECT_EQ(FormatHex(written, kMaxFrameLength), FormatHex(expected, kMaxFrameLength));
}

// Plain frames with many bits set, so a write that clears too much shows.
constexpr const char* kHaltenResponseBusy = "36 05 00 FF FF 11 6C 04 00 7F 64 75 31 00";
// The counter is 05, so the gear code case goes through that entry of the mask table. Byte 6 has
// all mode flags set, ready for the cases that switch one off.
constexpr const char* kHaltenRequestBusy = "01 03 05 00 00 05 FF 5A 00 80 01 00 00 00";
// Bytes 5 and 18, which hold the start flags and the cruise flags, are FF, so clearing one bit
// must leave seven set.
constexpr const char* kQsS4RequestBusy = "01 14 01 01 05 FF 1E 00 6B 01 01 00 5A 01 02 1C 00 00 FF";

namespace hr = halten_response;
namespace hq = halten_request;
namespace qr = qs_s4_response;
namespace qq = qs_s4_request;

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteTest,
    ::testing::Values(
        // Zentor2: the V/T and P trackbars and the response boxes.
        WriteCase{"HaltenSpeedTime", &HaltenRs(), Direction::Response, kHaltenResponseBusy, F::SpeedTime, 1000,
                  [](Frame& tx) {
                    tx[hr::kSpeedTimeHigh] = LowByte(1000 >> 8);
                    tx[hr::kSpeedTimeLow] = LowByte(1000);
                  }},
        WriteCase{"HaltenPower", &HaltenRs(), Direction::Response, kHaltenResponseBusy, F::Power, 42,
                  [](Frame& tx) { tx[hr::kPower] = 42; }},
        WriteCase{"HaltenBrakeOff", &HaltenRs(), Direction::Response, kHaltenResponseBusy, F::Brake, 0,
                  [](Frame& tx) { SetBit(tx[hr::kBrakeFlags], halten_toggle::kBrake, false); }},
        WriteCase{"HaltenCruiseConfirmOff", &HaltenRs(), Direction::Response, kHaltenResponseBusy, F::CruiseConfirm,
                  0, [](Frame& tx) { SetBit(tx[hr::kErrorFlags], halten_toggle::kCruiseConfirm, false); }},
        WriteCase{"HaltenE06Off", &HaltenRs(), Direction::Response, kHaltenResponseBusy, F::ErrE06, 0,
                  [](Frame& tx) { SetBit(tx[hr::kErrorFlags], halten_toggle::kErrE06, false); }},
        WriteCase{"HaltenE07On", &HaltenRs(), Direction::Response, kHaltenResponsePlain, F::ErrE07, 1,
                  [](Frame& tx) { SetBit(tx[hr::kErrorFlags], halten_toggle::kErrE07, true); }},
        WriteCase{"HaltenE08On", &HaltenRs(), Direction::Response, kHaltenResponsePlain, F::ErrE08, 1,
                  [](Frame& tx) { SetBit(tx[hr::kErrorFlags], halten_toggle::kErrE08, true); }},
        WriteCase{"HaltenE09Off", &HaltenRs(), Direction::Response, kHaltenResponseBusy, F::ErrE09, 0,
                  [](Frame& tx) { SetBit(tx[hr::kErrorFlags], halten_toggle::kErrE09, false); }},
        WriteCase{"HaltenE11On", &HaltenRs(), Direction::Response, kHaltenResponsePlain, F::ErrE11, 1,
                  [](Frame& tx) { SetBit(tx[hr::kBrakeFlags], halten_toggle::kErrE11, true); }},
        WriteCase{"QsS4SpeedPeriod", &QsS4(), Direction::Response, kQsS4Response, F::SpeedPeriod, 1849,
                  [](Frame& tx) {
                    tx[qr::kSpeedPeriodHigh] = LowByte(1849 >> 8);
                    tx[qr::kSpeedPeriodLow] = LowByte(1849);
                  }},
        WriteCase{"QsS4Power", &QsS4(), Direction::Response, kQsS4Response, F::Power, 100,
                  [](Frame& tx) { tx[qr::kPower] = 100; }},
        WriteCase{"QsS4BrakeOn", &QsS4(), Direction::Response, kQsS4Response, F::Brake, 1,
                  [](Frame& tx) { SetBit(tx[qr::kBrakeFlags], qs_s4::kBrake, true); }},
        WriteCase{"QsS4CruiseConfirmOn", &QsS4(), Direction::Response, kQsS4Response, F::CruiseConfirm, 1,
                  [](Frame& tx) { SetBit(tx[qr::kErrorFlags], qs_s4::kCruiseConfirm, true); }},
        WriteCase{"QsS4E06On", &QsS4(), Direction::Response, kQsS4Response, F::ErrE06, 1,
                  [](Frame& tx) { SetBit(tx[qr::kErrorFlags], qs_s4::kErrE06, true); }},
        WriteCase{"QsS4E07On", &QsS4(), Direction::Response, kQsS4Response, F::ErrE07, 1,
                  [](Frame& tx) { SetBit(tx[qr::kErrorFlags], qs_s4::kErrE07, true); }},
        WriteCase{"QsS4E08On", &QsS4(), Direction::Response, kQsS4Response, F::ErrE08, 1,
                  [](Frame& tx) { SetBit(tx[qr::kErrorFlags], qs_s4::kErrE08, true); }},
        WriteCase{"QsS4E09On", &QsS4(), Direction::Response, kQsS4Response, F::ErrE09, 1,
                  [](Frame& tx) { SetBit(tx[qr::kErrorFlags], qs_s4::kErrE09, true); }},
        WriteCase{"QsS4E11On", &QsS4(), Direction::Response, kQsS4Response, F::ErrE11, 1,
                  [](Frame& tx) { SetBit(tx[qr::kBrakeFlags], qs_s4::kErrE11, true); }},
        // Ostrel: trackbars, boxes, the EBS level, and the gear code as
        // finalisation puts it into every request.
        WriteCase{"HaltenGearCodeMaskedByTheCounter", &HaltenRs(), Direction::Request, kHaltenRequestBusy, F::GearCode,
                  7, [](Frame& tx) {
                    FinalizeHaltenRequest(tx, 7);
                    tx[14] = 0;  // SetField leaves the checksum to finalisation
                  }},
        WriteCase{"HaltenZeroStartOff", &HaltenRs(), Direction::Request, kHaltenRequestBusy, F::ZeroStart, 0,
                  [](Frame& tx) { SetBit(tx[hq::kModeFlags], halten_mode::kZeroStart, false); }},
        WriteCase{"HaltenCruiseOff", &HaltenRs(), Direction::Request, kHaltenRequestBusy, F::Cruise, 0,
                  [](Frame& tx) { SetBit(tx[hq::kModeFlags], halten_mode::kCruise, false); }},
        WriteCase{"HaltenSoftStartOn", &HaltenRs(), Direction::Request, kHaltenRequest, F::SoftStart, 1,
                  [](Frame& tx) { SetBit(tx[hq::kModeFlags], halten_mode::kSoftStart, true); }},
        WriteCase{"HaltenEbsLevel", &HaltenRs(), Direction::Request, kHaltenRequest, F::EbsLevel, 2,
                  [](Frame& tx) { tx[hq::kEbsLevel] = 2; }},
        WriteCase{"HaltenPowerLimitIsOstrelsMaxSpeed", &HaltenRs(), Direction::Request, kHaltenRequest,
                  F::PowerLimit, 77, [](Frame& tx) { tx[hq::kLimitP8] = 77; }},
        WriteCase{"QsS4GearCode", &QsS4(), Direction::Request, kQsS4RequestBusy, F::GearCode, 0x0F,
                  [](Frame& tx) {
                    FinalizeQsS4Request(tx, 0x0F);
                    tx[19] = 0;
                  }},
        WriteCase{"QsS4ZeroStartOff", &QsS4(), Direction::Request, kQsS4RequestBusy, F::ZeroStart, 0,
                  [](Frame& tx) { SetBit(tx[qq::kStartFlags], qs_s4::kZeroStart, false); }},
        WriteCase{"QsS4CruiseOff", &QsS4(), Direction::Request, kQsS4RequestBusy, F::Cruise, 0,
                  [](Frame& tx) { SetBit(tx[qq::kCruiseFlags], qs_s4::kCruise, false); }},
        WriteCase{"QsS4SoftStartOff", &QsS4(), Direction::Request, kQsS4Request, F::SoftStart, 0,
                  [](Frame& tx) { tx[qq::kSoftStart] = 0; }},
        WriteCase{"QsS4EbsLevel", &QsS4(), Direction::Request, kQsS4Request, F::EbsLevel, 2,
                  [](Frame& tx) { tx[qq::kEbsLevel] = 2; }},
        WriteCase{"QsS4PowerLimit", &QsS4(), Direction::Request, kQsS4Request, F::PowerLimit, 100,
                  [](Frame& tx) { tx[qq::kPowerLimit] = 100; }},
        WriteCase{"QsS4SpeedLimit", &QsS4(), Direction::Request, kQsS4Request, F::SpeedLimit, 33,
                  [](Frame& tx) { tx[qq::kSpeedLimit] = 33; }},
        WriteCase{"QsS4Throttle", &QsS4(), Direction::Request, kQsS4Request, F::Throttle, 1100,
                  [](Frame& tx) {
                    tx[qq::kThrottleHigh] = LowByte(1100 >> 8);
                    tx[qq::kThrottleLow] = LowByte(1100);
                  }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });


// --- SetField and decoding are one table ---------------------------------

// Values at the ends and in the middle of what a row holds.
std::vector<int> ValuesFor(const FieldRow& row, int maskEntry) {
  if (row.counterMask) return {-maskEntry, 0, 5, 255 - maskEntry};
  const int count = std::popcount(FieldMask(row));
  const int top = (1 << count) - 1;
  const int scale = static_cast<int>(row.scale);
  if (row.sign == Sign::Signed) return {-(1 << (count - 1)) * scale, -scale, 0, (top >> 1) * scale};
  return {0, scale, (top / 2) * scale, top * scale};
}

// Two rows of one frame that touch a common bit (E08 and the cruise
// confirmation of Halten RS do).
bool ShareBits(const FieldRow& a, const FieldRow& b) {
  if (a.byte + a.width <= b.byte || b.byte + b.width <= a.byte) return false;
  if (a.width != 1 || b.width != 1) return true;
  return (FieldMask(a) & FieldMask(b)) != 0;
}

struct Built {
  const ProtocolDescription* protocol;
  Direction direction;
  const char* plain;  // a composed frame, before finalisation
  // Requests are finalised as the display and responses as the controller, because FinalizeFrame
  // chooses its work by role.
  LinkRole sender;
};
const Built kBuilt[] = {
    {&HaltenRs(), Direction::Request, "01 03 05 00 00 05 08 5A 00 80 01 00 00 00", LinkRole::Display},
    {&HaltenRs(), Direction::Response, "36 05 00 00 20 00 00 00 00 00 05 75 31 00", LinkRole::Controller},
    {&QsS4(), Direction::Request, "01 14 01 01 05 00 1E 00 6B 01 01 00 5A 01 02 1C 00 00 0C", LinkRole::Display},
    {&QsS4(), Direction::Response, "02 0E 01 00 00 00 00 05 17 70 00 00 0C", LinkRole::Controller},
};

// Each field set to each value reads back as that value, from the frame as
// composed and from the frame as sent (finalised, masked where the line
// masks); the fields that share no bits with it keep their values.
TEST(SetField, RoundTripsThroughDecoding) {
  for (const Built& b : kBuilt) {
    const ProtocolDescription& p = *b.protocol;
    const Frame base = FrameOf(b.plain);
    // Taken once from the untouched frame, as the reference for the fields that a write must leave
    // alone.
    const Values before = DecodePlainFields(p, b.direction, base);
    for (const FieldRow& row : p.fields) {
      if (row.direction != b.direction) continue;
      // The low seven bits of the counter pick the entry. A row with a counterMask needs a
      // direction whose shape has a counter, as the optional is dereferenced without a check.
      const int maskEntry = row.counterMask ? (*row.counterMask)[base[*p.Shape(b.direction).counter] & 0x7F] : 0;
      for (int value : ValuesFor(row, maskEntry)) {
        SCOPED_TRACE(std::string(p.commandLineName) + " " + std::string(FieldName(row.field)) + " = " +
                     std::to_string(value));
        // A fresh copy for each value, so that no result depends on the value written before it.
        Frame tx = base;
        ASSERT_TRUE(SetField(tx, p, b.direction, row.field, value));
        const Values after = DecodePlainFields(p, b.direction, tx);
        EXPECT_EQ(ValueOf(after, row.field), value);
        for (const FieldRow& other : p.fields) {
          // Rows are told apart by address, which is why the loops take them by reference. Rows
          // with common bits are left out because they rightly change together: setting E08 in a
          // Halten response also sets the cruise confirmation.
          if (other.direction != b.direction || &other == &row || ShareBits(row, other)) continue;
          EXPECT_EQ(ValueOf(after, other.field), ValueOf(before, other.field)) << FieldName(other.field);
        }

        // The sender finalises a copy; the gear code travels from the link's
        // GearCode, so it is handed the code just written.
        const std::uint8_t gear = LowByte(ValueOf(after, Field::GearCode).value_or(0));
        Frame wire{};
        Frame sent = tx;
        // A result of 0 would mean that there is no frame to send, and the checks on wire below
        // would be pointless.
        ASSERT_GT(FinalizeFrame(b.sender, p.kind, sent, wire, gear), 0u);
        // Compares all fields, not just the one written, so finalisation must not disturb any
        // value the table can read.
        EXPECT_EQ(DecodeFields(p, b.direction, wire), after);
        EXPECT_TRUE(ChecksumHolds(p, b.direction, wire));
      }
    }
  }
}

// By the table alone: a field the direction lacks is written nowhere.
TEST(SetField, FieldTheProtocolLacksChangesNothing) {
  for (const ProtocolDescription* p : BuiltInProtocols()) {
    for (Direction direction : {Direction::Request, Direction::Response}) {
      std::set<Field> present;
      for (const FieldRow& row : p->fields) {
        if (row.direction == direction) present.insert(row.field);
      }
      const Frame base = FrameOf("5A A5 5A A5 5A A5 5A A5 5A A5 5A A5 5A A5 5A A5 5A A5 5A A5");
      for (std::size_t i = 0; i < kFieldCount; ++i) {
        const Field field = static_cast<Field>(i);
        Frame frame = base;
        EXPECT_EQ(SetField(frame, *p, direction, field, 1), present.count(field) == 1)
            << p->commandLineName << " " << FieldName(field);
        if (present.count(field) == 0) {
          EXPECT_EQ(frame, base) << p->commandLineName << " " << FieldName(field);
        }
      }
    }
  }
  // The ones the windows guard today with an `if`.
  Frame frame = FrameOf(kHaltenRequest);
  EXPECT_FALSE(SetField(frame, HaltenRs(), Direction::Request, Field::Throttle, 1100));
  EXPECT_FALSE(SetField(frame, HaltenRs(), Direction::Request, Field::SpeedLimit, 90));
  EXPECT_FALSE(SetField(frame, TestMode(), Direction::Response, Field::Power, 5));
  EXPECT_EQ(frame, FrameOf(kHaltenRequest));
}

}  // namespace
}  // namespace scooter
