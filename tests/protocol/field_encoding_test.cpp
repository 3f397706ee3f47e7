// Field rows beyond what the built-in tables use: four-byte and
// little-endian fields, bit fields inside two bytes, sign, scale and offset,
// and names past the vocabulary.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "protocol/hex_text.h"
#include "protocol/protocol_description.h"

namespace scooter {
namespace {

// A description with nothing to it but the rows under test. The request is 12 bytes long with a
// two-byte CRC at its end, which leaves bytes 0..9 for the rows. The rows come in as a span, so
// the tests keep them in an array that outlives each use of the description.
constexpr ProtocolDescription Bare(std::span<const FieldRow> fields) {
  return {.kind = ProtocolKind::None,
          .commandLineName = "enc",
          .logName = "enc",
          .controllerItemText = nullptr,
          .displayItemText = nullptr,
          .openBaud = 9600,
          .commandBaud = 9600,
          .framesSent = true,
          .request = {.start = {0xA5}, .startCount = 1, .length = 12, .checksum = {ChecksumKind::Crc16Modbus, 1}},
          .response = {.start = {0x5A}, .startCount = 1, .length = 8},
          .fields = fields};
}

// Bytes the text does not name stay zero, since the frame is cleared first. The count
// ParseTemplate returns is not looked at here.
Frame FrameOf(const char* hex) {
  Frame f{};
  ParseTemplate(hex, f.size(), f);
  return f;
}

struct EncodingCase {
  const char* name;
  FieldRow row;
  const char* frame;  // the request, bytes 0..9 (the CRC is not looked at)
  // 64 bits wide so that one type holds both 0xFFFFFFFE of an unsigned four-byte row and -2 of a
  // signed one.
  std::int64_t raw;
  const char* text;  // as a frame line writes the value
};

// Each row in the table carries this same direction and field, and SetField is later given the
// same pair to find the row.
constexpr Direction R = Direction::Request;
constexpr Field F = Field::Throttle;

// `bits` applies to the value after its bytes are put in order, and the result is shifted down to
// bit 0. FE 05 is 0xFE05, and under 0x03FF that leaves 0x205, or 517. 34 12 in little-endian order
// is 0x1234, and under 0x0FF0 that leaves 0x230, shifted to 0x23, or 35. Sign is taken from the
// top bit of what is left: the nibble E reads as -2. Scale comes before offset: 10 * 2 - 40 = -20.
const EncodingCase kEncodings[] = {
    {"byte", {.field = F, .direction = R, .byte = 1}, "A5 C8", 200, "200"},
    {"two_bytes_be", {.field = F, .direction = R, .byte = 1, .width = 2}, "A5 01 02", 0x0102, "258"},
    {"two_bytes_le",
     {.field = F, .direction = R, .byte = 1, .width = 2, .order = ByteOrder::Little},
     "A5 01 02",
     0x0201,
     "513"},
    {"four_bytes_be",
     {.field = F, .direction = R, .byte = 2, .width = 4},
     "A5 00 FF FF FF FE",
     0xFFFFFFFE,
     "4294967294"},
    {"four_bytes_le_signed",
     {.field = F, .direction = R, .byte = 2, .width = 4, .order = ByteOrder::Little, .sign = Sign::Signed},
     "A5 00 FE FF FF FF",
     -2,
     "-2"},
    {"ten_bits_of_two_bytes",
     {.field = F, .direction = R, .byte = 1, .width = 2, .bits = 0x03FF},
     "A5 FE 05",
     0x205,
     "517"},
    {"signed_nibble_high",
     {.field = F, .direction = R, .byte = 1, .bits = 0xF0, .sign = Sign::Signed},
     "A5 E3",
     -2,
     "-2"},
    {"bits_across_le_bytes",
     {.field = F, .direction = R, .byte = 1, .width = 2, .order = ByteOrder::Little, .bits = 0x0FF0},
     "A5 34 12",
     0x23,
     "35"},
    {"scale_tenth", {.field = F, .direction = R, .byte = 1, .width = 2, .scale = 0.1}, "A5 01 F5", 501, "50.1"},
    {"whole_scale_and_offset", {.field = F, .direction = R, .byte = 1, .scale = 2, .offset = -40}, "A5 0A", 10, "-20"},
    {"half_offset", {.field = F, .direction = R, .byte = 1, .offset = 0.5}, "A5 03", 3, "3.5"},
    // 15648 * 0.1 is 1564.8000000000002 as a double; a row in tenths writes tenths.
    {"tenths_as_tenths", {.field = F, .direction = R, .byte = 1, .width = 2, .scale = 0.1}, "A5 3D 20", 15648,
     "1564.8"},
    {"hundredths_with_an_offset",
     {.field = F, .direction = R, .byte = 1, .width = 2, .sign = Sign::Signed, .scale = 0.01, .offset = -0.3},
     "A5 FF 38", -200, "-2.3"},
    {"thirds_as_the_shortest_decimal", {.field = F, .direction = R, .byte = 1, .scale = 1.0 / 3}, "A5 01", 1,
     "0.3333333333333333"},
};

class FieldEncodings : public ::testing::TestWithParam<EncodingCase> {};

// Takes one row through all its conversions: frame to raw value, raw value to text, raw value to a
// 32-bit record and back, and at last the value into a second frame.
TEST_P(FieldEncodings, ReadsWritesAndPrints) {
  const EncodingCase& c = GetParam();
  const FieldRow rows[] = {c.row};
  const ProtocolDescription d = Bare(rows);
  ASSERT_TRUE(IsConsistent(d));
  const Frame frame = FrameOf(c.frame);
  EXPECT_EQ(ReadRaw(c.row, d.request, frame), c.raw);
  std::string text;
  AppendFieldValue(text, c.row, c.raw);
  EXPECT_EQ(text, c.text);
  // The cast turns 0xFFFFFFFE into -2; the row's sign must tell RawOfRecord to give back
  // 4294967294 and not -2.
  EXPECT_EQ(RawOfRecord(c.row, static_cast<std::int32_t>(c.raw)), c.raw) << "the record keeps it whole";

  // Written into a frame of other bytes, the value gives back its bytes and
  // leaves every bit outside the row as it was.
  Frame other = FrameOf("A5 FF FF FF FF FF FF FF");
  // The expected frame is built byte by byte from the mask, without SetField, so the two can be
  // compared.
  Frame expected = other;
  for (std::size_t i = 0; i < c.row.width; ++i) {
    const std::size_t at = c.row.byte + i;
    // How far the mask must move down to bring the part for byte i to the bottom. For two
    // big-endian bytes that is 8, then 0; for little-endian ones 0, then 8. With the mask 0x0FF0
    // in little-endian order the byte masks are F0 and 0F, so FF FF with 34 12 written in becomes
    // 3F F2.
    const std::uint32_t shift = c.row.order == ByteOrder::Big ? 8u * (c.row.width - 1 - i) : 8u * i;
    const auto byteMask = static_cast<std::uint8_t>(FieldMask(c.row) >> shift);
    expected[at] = static_cast<std::uint8_t>((other[at] & ~byteMask) | (frame[at] & byteMask));
  }
  // An int value cannot name these raw values.
  if (!WholeValues(c.row) || c.raw > std::numeric_limits<int>::max()) return;
  // SetField takes the scaled value, not the raw one: raw 10 at scale 2 and offset -40 is handed
  // over as -20 and must be stored as 10 again.
  ASSERT_TRUE(SetField(other, d, R, F, IntValueOfRaw(c.row, c.raw)));
  EXPECT_EQ(other, expected);
}

// The name becomes the last part of the test's name, so it has to be unique in the table and made
// of letters, digits and underscores.
std::string EncodingName(const ::testing::TestParamInfo<EncodingCase>& c) { return c.param.name; }
INSTANTIATE_TEST_SUITE_P(Rows, FieldEncodings, ::testing::ValuesIn(kEncodings), EncodingName);

// The instantiated suite is called Rows/FieldEncodings, so this plain test does not mix with the
// fixture of the same name.
TEST(FieldEncodings, AValueIsWrittenAsTheNearestRawValue) {
  const FieldRow rows[] = {{.field = F, .direction = R, .byte = 1, .width = 2, .scale = 0.1}};
  const ProtocolDescription d = Bare(rows);
  Frame frame = FrameOf("A5");
  ASSERT_TRUE(SetField(frame, d, R, F, 50));
  EXPECT_EQ(frame[1], 0x01);
  EXPECT_EQ(frame[2], 0xF4) << "50 / 0.1 = 500";
  const FieldRow offsetRows[] = {{.field = F, .direction = R, .byte = 1, .scale = 3, .offset = 1}};
  frame = FrameOf("A5");
  // Rounding loses the difference: the stored 2 stands for 2 * 3 + 1 = 7, not for the 8 asked for.
  ASSERT_TRUE(SetField(frame, Bare(offsetRows), R, F, 8));
  EXPECT_EQ(frame[1], 2) << "(8 - 1) / 3 is 2.33, nearest 2";
}

TEST(FieldEncodings, DefaultFrameHoldsStartBytesAndDefaults) {
  // 300 is 0x012C, so the little-endian row gives 2C 01. A default of 1 under the mask 0x80 lands
  // in the top bit and gives 80. Byte 4 has no row and stays 00.
  const FieldRow rows[] = {
      {.field = F, .direction = R, .byte = 1, .width = 2, .order = ByteOrder::Little, .defaultValue = 300},
      {.field = Field::Cruise, .direction = R, .byte = 3, .bits = 0x80, .defaultValue = 1},
  };
  const Frame frame = DefaultFrame(Bare(rows), R);
  EXPECT_EQ(FormatHex(frame, 5), "A5 2C 01 80 00 ");
}

TEST(FieldNames, NamesPastTheVocabularyGetIdsOfTheirOwn) {
  const std::optional<Field> tilt = InternField("tilt_angle_test", "Наклон");
  // The second call, which gives no title, neither makes a new id nor clears the title set by the
  // first.
  ASSERT_TRUE(tilt);
  EXPECT_GE(static_cast<std::size_t>(*tilt), kFieldCount);
  EXPECT_EQ(InternField("tilt_angle_test"), tilt) << "one name, one id";
  EXPECT_EQ(FieldByName("tilt_angle_test"), tilt);
  EXPECT_EQ(FieldName(*tilt), "tilt_angle_test");
  EXPECT_EQ(FieldTitle(*tilt), "Наклон");
  const std::optional<Field> plain = InternField("plain_name_test");
  ASSERT_TRUE(plain);
  EXPECT_NE(plain, tilt);
  EXPECT_EQ(FieldTitle(*plain), "plain_name_test") << "no title: the name";

  EXPECT_EQ(InternField("power"), Field::Power) << "the vocabulary keeps its ids";
  // An empty name, an upper-case letter, a blank, a dash and a letter outside ASCII are each
  // refused with no id.
  for (const char* bad : {"", "Power", "two words", "dash-name", "ünit"}) {
    EXPECT_EQ(InternField(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(InternField(std::string(65, 'a')), std::nullopt) << "names are bounded";
  // The last id of the range for interned names. This holds only while the tests of this process
  // have not filled that range.
  EXPECT_EQ(FieldName(static_cast<Field>(kFieldCount + kMostInternedFields - 1)), "") << "an id no name has";
}

}  // namespace
}  // namespace scooter
