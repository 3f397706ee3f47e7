/*
 * Checks how protocol descriptions are found, listed, registered and validated, and how their
 * field rows turn frame bytes into values and back. The built-in protocols are tested against
 * fixed expectations, while two made-up descriptions, kProbe and kWide, cover row features such as
 * signed nibbles, fractional scales and four-byte values. The registry is shared by the whole
 * process: a test that adds a protocol holds a registration object and relies on its end to take
 * the protocol out again. Tests that count or list the registry's contents depend on nothing being
 * left behind.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame_bytes.h"
#include "protocol/hex_text.h"
#include "protocol/protocol_description.h"
#include "worked_frames.h"
#include "util/builtin_protocols.h"

namespace scooter {
namespace {

using namespace scooter::testing;
using Values = std::vector<FieldValue>;

// --- The registry ---------------------------------------------------------

TEST(Registry, FindsEachProtocolByKindAndByName) {
  struct Case {
    ProtocolKind kind;
    std::string_view name;
    const ProtocolDescription* expected;
  };
  // The expected descriptions are compared by address, so a lookup must return the registry's own
  // object and not an equal copy.
  const Case cases[] = {
      {kTestModeKind, "test", &TestMode()},
      {kHaltenRsKind, "halten", &HaltenRs()},
      {kQsS4Kind, "qs-s4", &QsS4()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindProtocol(c.kind), c.expected) << c.name;
    EXPECT_EQ(FindProtocol(c.name), c.expected) << c.name;
    EXPECT_EQ(c.expected->logName, c.name) << "the frame lines name it as --protocol does";
  }
  // None is the kind for "no protocol", so looking it up must give null even though kProbe and
  // kWide carry it before they are registered.
  EXPECT_EQ(FindProtocol(ProtocolKind::None), nullptr);
  // Names match exactly: case, a trailing space and an underscore in place of a hyphen each make a
  // name unknown, and so is the empty name.
  for (std::string_view unknown : {"", "Halten", "qs_s4", "halten ", "none"}) {
    EXPECT_EQ(FindProtocol(unknown), nullptr) << "'" << unknown << "'";
  }
}

// The combo boxes list the descriptions with an item text for the program,
// in registry order, with the texts each window has always shown.
TEST(Registry, ComboBoxesListTheDescriptionsWithAnItemText) {
  // The texts are compared exactly as shown, leading spaces included, and the two programs word
  // some of them differently.
  struct Case {
    LinkRole role;
    std::vector<std::string_view> texts;
  };
  const Case cases[] = {
      {LinkRole::Controller, {"Неизвестный (test)", " Halten RS", " QS-S4"}},
      {LinkRole::Display, {" Неизвестный (Test)", " Halten RS", " Kugoo M (QS-S4)"}},
  };
  // Goes both ways for each item: the index gives a description, and the kind of that description
  // must give the same index back. An index one past the last item gives null.
  for (const Case& c : cases) {
    std::vector<std::string_view> texts;
    for (const ProtocolDescription* d : ComboProtocols(c.role)) texts.push_back(ItemText(*d, c.role));
    EXPECT_EQ(texts, c.texts);
    for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
      const ProtocolDescription* d = ComboProtocol(c.role, i);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(ComboIndex(c.role, d->kind), i);
    }
    EXPECT_EQ(ComboProtocol(c.role, -1), nullptr) << "text of its own selects none";
    EXPECT_EQ(ComboProtocol(c.role, static_cast<int>(texts.size())), nullptr);
    EXPECT_EQ(ComboIndex(c.role, ProtocolKind::None), -1);
  }
  // The test mode is absent because its framesSent is false.
  EXPECT_EQ(SendingProtocolNames(), (std::vector<std::string_view>{"halten", "qs-s4"}));
}

// The test mode decodes and sends nothing, but the display's soft-start box
// and EBS spin write their Halten RS places into the frame being composed;
// every other control writes nothing there.
TEST(WriteControlField, TestModeWritesItsUnsentRowsOnly) {
  // Filling with AA, bits 1010 1010, puts both set and clear bits around each field, so a write
  // that touches a neighbouring bit shows in the final comparison.
  Frame frame{};
  frame.fill(0xAA);
  Frame expected = frame;
  // A refused SetField must also leave the frame as it was; the comparison at the end covers that
  // too.
  EXPECT_FALSE(SetField(frame, TestMode(), Direction::Request, Field::SoftStart, 0)) << "not a field of its table";
  EXPECT_TRUE(WriteControlField(frame, TestMode(), Direction::Request, Field::SoftStart, 0));
  EXPECT_TRUE(WriteControlField(frame, TestMode(), Direction::Request, Field::EbsLevel, 1));
  for (Field other : {Field::ZeroStart, Field::Cruise, Field::Throttle, Field::PowerLimit, Field::SpeedLimit}) {
    EXPECT_FALSE(WriteControlField(frame, TestMode(), Direction::Request, other, 1)) << FieldName(other);
  }
  // Soft start is bit 08, and clearing it turns AA into A2 with the other seven bits kept. The EBS
  // level takes its whole byte, so AA becomes 01.
  expected[halten_request::kModeFlags] = 0xA2;
  expected[halten_request::kEbsLevel] = 0x01;
  EXPECT_EQ(frame, expected);
  // Where the table has the field, it is SetField.
  Frame halten = FrameOf(kHaltenRequest);
  // Both ways of writing start from the same frame, so any difference afterwards comes from the
  // writing.
  Frame viaSetField = halten;
  ASSERT_TRUE(WriteControlField(halten, HaltenRs(), Direction::Request, Field::EbsLevel, 2));
  ASSERT_TRUE(SetField(viaSetField, HaltenRs(), Direction::Request, Field::EbsLevel, 2));
  EXPECT_EQ(halten, viaSetField);
}

// The shapes and rates agree with the frames the programs compose and with
// the lengths their readers and senders use.
TEST(Registry, ShapesMatchTheComposedFrames) {
  // The composed text is a std::string of its own, taken out of the optional that the composer
  // returns. The controls in each row are just sample values; the shape must fit whatever they
  // are.
  struct Case {
    const ProtocolDescription* protocol;
    Direction direction;
    std::string composed;
    std::size_t length;
  };
  const Case cases[] = {
      {&HaltenRs(), Direction::Request, *ComposeRequestText(HaltenRs(), {.gearCode = 5, .ebsLevel = 1, .maxSpeed = 90}),
       kHaltenFrameLength},
      {&HaltenRs(), Direction::Response, *ComposeResponseText(HaltenRs(), {.power = 5}), kHaltenFrameLength},
      {&QsS4(), Direction::Request,
       *ComposeRequestText(QsS4(), {.gearCode = 5, .softStart = 1, .ebsLevel = 1, .maxSpeed = 90, .maxPower = 1}),
       kQsS4RequestLength},
      {&QsS4(), Direction::Response, *ComposeResponseText(QsS4(), {.power = 5}), kQsS4ResponseLength},
  };
  for (const Case& c : cases) {
    const FrameShape& shape = c.protocol->Shape(c.direction);
    EXPECT_EQ(shape.length, c.length);
    // The checksum is a single xor byte, so the text is one byte short of the frame. The Halten
    // texts have 14 bytes for a frame of 15.
    EXPECT_EQ(Bytes(c.composed).size(), c.length - 1) << "the text leaves out the checksum";
    const Frame frame = FrameOf(c.composed);
    // The start bytes come from the compose text and from the shape separately, and a receiver
    // looks for the shape's, so the two have to agree.
    for (std::size_t i = 0; i < shape.startCount; ++i) EXPECT_EQ(frame[i], shape.start[i]) << c.composed;
    EXPECT_EQ(shape.checksum, Checksum::Xor);
  }
  EXPECT_EQ(HaltenRs().commandBaud, 1200);
  EXPECT_EQ(QsS4().commandBaud, 9600);
  EXPECT_EQ(TestMode().commandBaud, 0);
  EXPECT_FALSE(TestMode().framesSent);
}

TEST(Checksum, HoldsForTheWorkedFramesAndFailsForOneFlippedBit) {
  // Indexed in step with protocols below: the first row holds the Halten frames, the second the
  // QS-S4 ones.
  const std::pair<Direction, const char*> framesOf[][2] = {
      {{Direction::Request, kHaltenRequest}, {Direction::Response, kHaltenResponseWire}},
      {{Direction::Request, kQsS4Request}, {Direction::Response, kQsS4Response}},
  };
  const ProtocolDescription* protocols[] = {&HaltenRs(), &QsS4()};
  for (std::size_t i = 0; i < 2; ++i) {
    for (const auto& [direction, text] : framesOf[i]) {
      Frame frame = FrameOf(text);
      EXPECT_TRUE(ChecksumHolds(*protocols[i], direction, frame)) << text;
      // With an xor checksum, flipping one bit of a covered byte flips the same bit of the result,
      // so the check is certain to fail. Byte 3 lies before the checksum in all four frames.
      frame[3] ^= 0x10;
      EXPECT_FALSE(ChecksumHolds(*protocols[i], direction, frame)) << text;
    }
  }
  EXPECT_TRUE(ChecksumHolds(TestMode(), Direction::Request, FrameOf("01 02 03")));
}

// Walks the field ids from 0 to kFieldCount - 1, so it expects them to have no gaps. The set
// refuses a name it already holds, which is how two fields sharing a name are noticed.
TEST(FieldNames, OneNameEachAndBack) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const Field field = static_cast<Field>(i);
    ASSERT_FALSE(FieldName(field).empty());
    EXPECT_TRUE(names.insert(FieldName(field)).second) << FieldName(field);
    EXPECT_EQ(FieldByName(FieldName(field)), field);
  }
  // A name outside the vocabulary gives nullopt. Looking it up does not create a field.
  EXPECT_EQ(FieldByName("limit_p8"), std::nullopt);
  EXPECT_EQ(FieldByName("gear"), std::nullopt);
}

// --- A protocol the core has never seen ------------------------------------

// A made-up bench sensor: its description alone, with what the built-in ones
// do not use: a signed nibble, a scale, a two-byte signed value, a counter
// without a mask.
constexpr FieldRow kProbeFields[] = {
    {.field = Field::Power, .direction = Direction::Response, .byte = 3, .width = 2, .sign = Sign::Signed,
     .scale = 10},
    {.field = Field::EbsLevel, .direction = Direction::Response, .byte = 5, .bits = 0xF0, .sign = Sign::Signed},
    {.field = Field::Brake, .direction = Direction::Response, .byte = 5, .bits = 0x01},
    {.field = Field::Throttle, .direction = Direction::Request, .byte = 2},
};
// The response is 7 bytes: start byte 0, counter 2, power in 3 and 4, byte 5 shared by the level
// and the brake, checksum 6. The request is 4 bytes: two start bytes, throttle in 2, checksum in
// 3. The tests with inconsistent tables place their rows by these positions, so moving anything
// here changes what they test. The kind stays None until a registration gives its copy one.
constexpr ProtocolDescription kProbe{
    .kind = ProtocolKind::None,
    .commandLineName = "probe",
    .logName = "probe",
    .controllerItemText = nullptr,
    .displayItemText = nullptr,
    .openBaud = 4800,
    .commandBaud = 4800,
    .framesSent = true,
    .request = {.start = {0xAA, 0x55}, .startCount = 2, .length = 4, .checksum = Checksum::Xor},
    .response = {.start = {0x5A, 0x00}, .startCount = 1, .length = 7, .counter = 2, .checksum = Checksum::Xor},
    .fields = kProbeFields,
};
// Checked while compiling, so a slip in the table stops the build instead of showing up as a
// puzzling failure in one of the tests that use it.
static_assert(IsConsistent(kProbe));

TEST(TestOnlyProtocol, DecodesAndWritesThroughTheSameFunctions) {
  // Power FF38 is -200 counts of 10; byte 5 is 1001 000 1: level -7, brake.
  const Frame response = FrameOf("5A 00 07 FF 38 91 00");
  // The values come in the order of the rows in the table, and fields of the other direction are
  // left out.
  EXPECT_EQ(DecodeFields(kProbe, Direction::Response, response),
            (Values{{Field::Power, -2000}, {Field::EbsLevel, -7}, {Field::Brake, 1}}));
  EXPECT_EQ(DecodeFields(kProbe, Direction::Request, FrameOf("AA 55 2A 00")), (Values{{Field::Throttle, 42}}));

  Frame frame = response;
  ASSERT_TRUE(SetField(frame, kProbe, Direction::Response, Field::EbsLevel, 3));
  ASSERT_TRUE(SetField(frame, kProbe, Direction::Response, Field::Power, 12340));
  // 12340 divided by the scale of 10 is 1234, or 04 D2. Level 3 replaces only the high nibble of
  // 91, giving 31 with the brake bit kept. The last byte stays 00 because SetField does not
  // recompute the checksum.
  EXPECT_EQ(FormatHex(frame, 7), "5A 00 07 04 D2 31 00 ");
  // Throttle has a row, but for requests, so writing it into a response is refused.
  EXPECT_FALSE(SetField(frame, kProbe, Direction::Response, Field::Throttle, 1));
  EXPECT_EQ(FindProtocol("probe"), nullptr) << "the registry lists the built-in protocols only";
}

// The bounds of a field come from its raw bits, its sign and its scale.
TEST(FieldRange, FollowsWidthBitsSignAndScale) {
  using D = Direction;
  // Expected ranges are written as lowest value, highest value, step and number of decimals; the
  // decimals are 0 when left out.
  struct Case {
    const char* name;
    FieldRow row;
    FieldRange expected;
  };
  // An end is raw x scale + offset. A negative scale swaps the ends: raw 0 to 15 times -2 gives
  // -30 to 0, while the step stays positive at 2. The decimals follow the scale and the offset
  // together: steps of 0.5 from 0.25 run to 15 x 0.5 + 0.25 = 7.75 and need two digits, although
  // the step alone needs one. For 1/3 no number of digits is enough, so they stop at
  // kMostFieldDecimals.
  const Case cases[] = {
      {"whole byte", {.field = Field::Power, .direction = D::Response, .byte = 3}, {0, 255, 1}},
      {"one bit", {.field = Field::Brake, .direction = D::Response, .byte = 3, .bits = 0x20}, {0, 1, 1}},
      {"three bits in the middle", {.field = Field::EbsLevel, .direction = D::Response, .byte = 3, .bits = 0x1C},
       {0, 7, 1}},
      {"two bytes", {.field = Field::SpeedTime, .direction = D::Response, .byte = 3, .width = 2}, {0, 65535, 1}},
      {"signed byte", {.field = Field::Power, .direction = D::Response, .byte = 3, .sign = Sign::Signed},
       {-128, 127, 1}},
      {"signed high nibble",
       {.field = Field::EbsLevel, .direction = D::Response, .byte = 5, .bits = 0xF0, .sign = Sign::Signed},
       {-8, 7, 1}},
      {"signed two bytes in tens",
       {.field = Field::Power, .direction = D::Response, .byte = 3, .width = 2, .sign = Sign::Signed, .scale = 10},
       {-327680, 327670, 10}},
      {"negative scale", {.field = Field::Power, .direction = D::Response, .byte = 3, .bits = 0x0F, .scale = -2},
       {-30, 0, 2}},
      {"counter-masked byte",
       {.field = Field::GearCode, .direction = D::Request, .byte = 5, .counterMask = &HaltenRequestMask},
       {0, 255, 1}},
      {"four bytes, past an int", {.field = Field::Power, .direction = D::Response, .byte = 3, .width = 4},
       {0, 4294967295.0, 1}},
      {"four signed bytes",
       {.field = Field::Power, .direction = D::Response, .byte = 3, .width = 4, .sign = Sign::Signed},
       {-2147483648.0, 2147483647, 1}},
      {"tenths", {.field = Field::Power, .direction = D::Response, .byte = 3, .scale = 0.1}, {0, 25.5, 0.1, 1}},
      {"halves offset by a quarter",
       {.field = Field::Power, .direction = D::Response, .byte = 3, .bits = 0x0F, .scale = 0.5, .offset = 0.25},
       {0.25, 7.75, 0.5, 2}},
      {"whole scale, fractional offset",
       {.field = Field::Power, .direction = D::Response, .byte = 3, .bits = 0x03, .scale = 2, .offset = -0.5},
       {-0.5, 5.5, 2, 1}},
      {"a scale without an end of digits",
       {.field = Field::Power, .direction = D::Response, .byte = 3, .bits = 0x03, .scale = 1.0 / 3},
       {0, 1, 1.0 / 3, kMostFieldDecimals}},
  };
  for (const Case& c : cases) EXPECT_EQ(RangeOf(c.row), c.expected) << c.name;
}

// A range holds its ends and its steps, however the ends were rounded, and
// nothing between two steps or past an end.
TEST(FieldRange, HoldsItsStepsOnly) {
  // Raw 0 to 65535 in tenths less 40 gives -40 to 6513.5. So 6513.6 is one step past the end, and
  // 12.55 falls between two steps.
  const FieldRange tenths = RangeOf({.field = Field::Power, .direction = Direction::Response, .byte = 3, .width = 2,
                                     .scale = 0.1, .offset = -40});
  const FieldRange wide = RangeOf({.field = Field::Power, .direction = Direction::Response, .byte = 3, .width = 4});
  // The cases refer to the two ranges above and do not copy them. NaN and infinity are included
  // because ordinary comparisons can let them slip through: each comparison with NaN is false.
  const struct {
    const FieldRange& range;
    double value;
    bool held;
  } cases[] = {
      {tenths, -40, true},     {tenths, 6513.5, true},  {tenths, 12.5, true},  {tenths, -39.9, true},
      {tenths, 12.55, false},  {tenths, -40.1, false},  {tenths, 6513.6, false}, {wide, 4294967295.0, true},
      {wide, 4000000000, true}, {wide, 4294967296.0, false}, {wide, 0.5, false}, {wide, -1, false},
      {wide, std::numeric_limits<double>::quiet_NaN(), false},
      {wide, std::numeric_limits<double>::infinity(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.range.Holds(c.value), c.held) << c.value;
}

// Values as --set takes them and the panel shows them: no more digits than
// the range has, no trailing zeros, never "-0".
TEST(FieldRange, ValueText) {
  const FieldRange whole{0, 4294967295.0, 1, 0};
  const FieldRange quarters{0, 100, 0.25, 2};
  // RangeValueText formats without checking the range, so -7 is written even though the range
  // starts at 0. With two digits, -0.001 rounds to zero and must lose its sign, and 0.1 + 0.2,
  // which is slightly more than 0.3 in binary, comes out as "0.3".
  const struct {
    const FieldRange& range;
    double value;
    const char* text;
  } cases[] = {
      {whole, 4294967295.0, "4294967295"}, {whole, -7, "-7"},          {quarters, 12.5, "12.5"},
      {quarters, 12.25, "12.25"},          {quarters, 12, "12"},       {quarters, -0.001, "0"},
      {quarters, 0.1 + 0.2, "0.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(RangeValueText(c.range, c.value), c.text) << c.value;
}

// Fields past what an int holds and in fractions, as files give them.
constexpr FieldRow kWideFields[] = {
    {.field = Field::Power, .direction = Direction::Response, .byte = 1, .width = 4},
    {.field = Field::SpeedTime, .direction = Direction::Response, .byte = 5, .width = 4, .order = ByteOrder::Little,
     .sign = Sign::Signed, .scale = 0.01},
    {.field = Field::Throttle, .direction = Direction::Request, .byte = 1, .width = 2, .scale = 0.1, .offset = -40},
};
// The response is 10 bytes: start byte 0, power in 1 to 4, the little-endian time in 5 to 8 and
// the checksum in 9. The request is 4 bytes, with the throttle in 1 and 2.
constexpr ProtocolDescription kWide{
    .kind = ProtocolKind::None,
    .commandLineName = "wide",
    .logName = "wide",
    .controllerItemText = nullptr,
    .displayItemText = nullptr,
    .openBaud = 9600,
    .commandBaud = 9600,
    .framesSent = true,
    .request = {.start = {0xA5}, .startCount = 1, .length = 4, .checksum = Checksum::Xor},
    .response = {.start = {0xC3}, .startCount = 1, .length = 10, .checksum = Checksum::Xor},
    .fields = kWideFields,
};
static_assert(IsConsistent(kWide));

// Every field of every protocol takes the ends of its range and decodes
// them back: the range and the writing agree. (A counter-masked byte is
// left out: written past 255 less its mask entry, it decodes negative, as
// FieldRow says.)
TEST(FieldInfos, EveryFieldTakesBothEndsOfItsRange) {
  // The test mode is left out because it has no fields to go through.
  const ProtocolDescription* protocols[] = {&HaltenRs(), &QsS4(), &kProbe, &kWide};
  for (const ProtocolDescription* protocol : protocols) {
    for (Direction direction : {Direction::Request, Direction::Response}) {
      for (const FieldInfo& info : FieldInfos(*protocol, direction)) {
        const FieldRow* row = nullptr;
        // Finds the row behind each info by field and direction together, since one field may have
        // a row in both directions.
        for (const FieldRow& r : protocol->fields) {
          if (r.field == info.field && r.direction == direction) row = &r;
        }
        ASSERT_NE(row, nullptr);
        // Looks the field up again by name and dereferences the result, so names must be unique
        // within a direction for this to return the same field.
        EXPECT_EQ(FindFieldInfo(*protocol, direction, info.name)->field, info.field);
        if (row->counterMask != nullptr) continue;
        for (double value : {info.range.min, info.range.max}) {
          // Each value is written into a fresh zeroed frame, so nothing left from the other end
          // can make a failed write look right.
          Frame frame{};
          ASSERT_TRUE(SetField(frame, *protocol, direction, info.field, value));
          // An exact comparison of doubles: the end computed for the range and the value decoded
          // from the bytes have to round alike. For kWide's throttle the upper end is raw FF FF,
          // which must read back as exactly 6513.5.
          EXPECT_EQ(FieldValueIn(*protocol, direction, frame, info.field), value)
              << protocol->commandLineName << " " << info.name << " = " << value;
        }
      }
    }
  }
}

TEST(FieldInfos, NamesTitlesAndRangesOfTheBuiltInFrames) {
  struct Case {
    const ProtocolDescription* protocol;
    Direction direction;
    std::vector<std::string_view> names;
  };
  // The names are listed in the order of the protocol's table, so reordering the rows of a
  // built-in file fails here. The test mode has no fields in either direction, although it has
  // unsent rows for the controls.
  const Case cases[] = {
      {&HaltenRs(),
       Direction::Request,
       {"gear_code", "zero_start", "cruise", "soft_start", "ebs_level", "power_limit"}},
      {&HaltenRs(),
       Direction::Response,
       {"speed_time", "power", "brake", "cruise_confirm", "e06", "e07", "e08", "e09", "e11"}},
      {&QsS4(),
       Direction::Request,
       {"throttle", "gear_code", "zero_start", "cruise", "soft_start", "ebs_level", "power_limit", "speed_limit",
        "motor_poles"}},
      {&TestMode(), Direction::Request, {}},
      {&TestMode(), Direction::Response, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> names;
    for (const FieldInfo& info : FieldInfos(*c.protocol, c.direction)) {
      names.push_back(info.name);
      // The built-in fields show the vocabulary's own title, the one FieldTitle gives.
      EXPECT_EQ(info.title, FieldTitle(info.field));
    }
    EXPECT_EQ(names, c.names) << c.protocol->commandLineName;
  }
  EXPECT_EQ(FindFieldInfo(QsS4(), Direction::Response, "speed_period")->range, (FieldRange{0, 65535, 1}));
  EXPECT_EQ(FindFieldInfo(QsS4(), Direction::Response, "brake")->range, (FieldRange{0, 1, 1}));
  // A name is looked up within one direction, so a field of the other one is not found. Case
  // matters here too.
  EXPECT_EQ(FindFieldInfo(HaltenRs(), Direction::Request, "power"), std::nullopt) << "power travels in responses";
  EXPECT_EQ(FindFieldInfo(HaltenRs(), Direction::Response, "Power"), std::nullopt);
  EXPECT_EQ(FindFieldInfo(HaltenRs(), Direction::Response, ""), std::nullopt);
}

// A test's own protocol joins the registry for as long as its registration
// lives, under a kind of its own, after the built-in ones.
TEST(Registry, RegisteredProtocolIsFoundUntilItsRegistrationEnds) {
  // Declared outside the block so that the kind can still be looked up after the registration has
  // ended.
  ProtocolKind kind = ProtocolKind::None;
  {
    // The protocol is in the registry exactly as long as this object lives, and the closing brace
    // of the block takes it out.
    ProtocolRegistration probe = RegisterProtocol(kProbe);
    ASSERT_TRUE(probe);
    kind = probe.Kind();
    EXPECT_NE(kind, ProtocolKind::None);
    for (const ProtocolDescription* builtIn : BuiltInProtocols()) EXPECT_NE(kind, builtIn->kind);
    // The registry serves the description held by the registration and not the caller's kProbe, so
    // pointers from FindProtocol are good only until the registration ends.
    EXPECT_EQ(FindProtocol(kind), &probe.Description());
    EXPECT_EQ(FindProtocol("probe"), &probe.Description());
    EXPECT_EQ(probe.Description().kind, kind) << "the copy carries its kind";
    // Copying a description copies the span and not the rows, so the caller's table must outlive
    // the registration.
    EXPECT_EQ(probe.Description().fields.data(), kProbeFields) << "the table stays the caller's";
    EXPECT_EQ(Protocols(),
              (std::vector<const ProtocolDescription*>{&TestMode(), &HaltenRs(), &QsS4(), &probe.Description()}));

    // A second protocol takes another kind; a moved registration still holds.
    ProtocolDescription other = kProbe;
    // The second protocol needs a name of its own, since a name already registered is refused.
    other.commandLineName = "probe-2";
    ProtocolRegistration second = RegisterProtocol(other);
    ASSERT_TRUE(second);
    EXPECT_NE(second.Kind(), kind);
    // Moving hands over the hold on the registry entry. The emptied object must not take the
    // protocol out when it is destroyed, and the description must still be found under both its
    // name and its kind.
    ProtocolRegistration moved = std::move(second);
    EXPECT_EQ(FindProtocol("probe-2"), &moved.Description());
    EXPECT_EQ(FindProtocol(moved.Kind()), &moved.Description());
  }
  EXPECT_EQ(FindProtocol("probe"), nullptr);
  EXPECT_EQ(FindProtocol("probe-2"), nullptr);
  EXPECT_EQ(FindProtocol(kind), nullptr);
  // The count is back to the built-in protocols alone, so neither the moved registration nor the
  // one it came from left an entry behind.
  EXPECT_EQ(Protocols().size(), BuiltInProtocols().size());
}

TEST(Registry, RegistrationIsRefusedForATakenNameOrAnInconsistentTable) {
  ProtocolDescription clash = kProbe;
  clash.commandLineName = "halten";
  // The refused registration is a temporary that is destroyed at once. That must not remove the
  // protocol that owns the name, which the next line checks.
  EXPECT_FALSE(RegisterProtocol(clash));
  EXPECT_EQ(FindProtocol("halten"), &HaltenRs());

  // Kept in a variable because a temporary would end straight away and free the name before the
  // second attempt.
  const ProtocolRegistration first = RegisterProtocol(kProbe);
  ASSERT_TRUE(first);
  const ProtocolRegistration again = RegisterProtocol(kProbe);
  EXPECT_FALSE(again) << "the name is taken while the first lives";
  // A refused registration converts to false and reports the kind None.
  EXPECT_EQ(again.Kind(), ProtocolKind::None);

  // Byte 6 is the last of the probe response's 7 bytes and holds its checksum. The name "broken"
  // is free, so the table is the one reason left for a refusal.
  const FieldRow onTheChecksum[] = {{.field = Field::Power, .direction = Direction::Response, .byte = 6}};
  ProtocolDescription broken = kProbe;
  broken.commandLineName = "broken";
  broken.fields = onTheChecksum;
  EXPECT_FALSE(RegisterProtocol(broken));
  EXPECT_EQ(FindProtocol("broken"), nullptr);
}

// The built-in descriptions are not compile-time constants like kProbe, so their tables are
// checked when the test runs.
TEST(Registry, BuiltInTablesAreConsistent) {
  for (const ProtocolDescription* d : BuiltInProtocols()) EXPECT_TRUE(IsConsistent(*d)) << d->commandLineName;
}

TEST(TestOnlyProtocol, InconsistentTablesAreRefused) {
  struct Case {
    const char* name;
    FieldRow row;
  };
  // Positions refer to kProbe: its response has the counter at byte 2 and the checksum at byte 6,
  // so a two-byte field at 5 runs into the checksum. Request byte 1 is the second start byte. The
  // mask 0x1F000 needs 17 bits where two bytes have 16. The request has no counter that could
  // choose an entry of a mask table.
  const Case cases[] = {
      {"past_the_end", {.field = Field::Power, .direction = Direction::Response, .byte = 7}},
      {"on_the_checksum", {.field = Field::Power, .direction = Direction::Response, .byte = 6}},
      {"two_bytes_into_the_checksum", {.field = Field::Power, .direction = Direction::Response, .byte = 5, .width = 2}},
      {"on_a_start_byte", {.field = Field::Power, .direction = Direction::Request, .byte = 1}},
      {"on_the_counter", {.field = Field::Power, .direction = Direction::Response, .byte = 2}},
      {"three_bytes", {.field = Field::Power, .direction = Direction::Response, .byte = 3, .width = 3}},
      {"no_bits", {.field = Field::Power, .direction = Direction::Response, .byte = 3, .bits = 0}},
      {"bits_past_the_width",
       {.field = Field::Power, .direction = Direction::Response, .byte = 3, .width = 2, .bits = 0x1F000}},
      {"scale_0", {.field = Field::Power, .direction = Direction::Response, .byte = 3, .scale = 0}},
      {"mask_without_counter",
       {.field = Field::Power, .direction = Direction::Request, .byte = 2, .counterMask = &HaltenRequestMask}},
  };
  for (const Case& c : cases) {
    // The one row replaces the probe's whole table. The rest of the description is known to be
    // consistent, so this row alone decides the result. The array must stay in scope while broken
    // is used, because fields only refers to it.
    const FieldRow rows[] = {c.row};
    ProtocolDescription broken = kProbe;
    broken.fields = rows;
    EXPECT_FALSE(IsConsistent(broken)) << c.name;
  }
  // The row is good on its own; it is having the same field twice in one direction that makes the
  // table inconsistent.
  const FieldRow twice[] = {kProbeFields[0], kProbeFields[0]};
  ProtocolDescription broken = kProbe;
  broken.fields = twice;
  EXPECT_FALSE(IsConsistent(broken)) << "one field, two rows";
}

}  // namespace
}  // namespace scooter
