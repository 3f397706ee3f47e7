// Every checksum kind against values worked out by hand or published check
// values, then where its bytes go in a frame and what `from` leaves out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/checksum.h"

namespace scooter {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kDigits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

struct KindCase {
  const char* name;
  ChecksumKind kind;
  std::uint16_t value;  // over "123456789"
  Bytes wire;           // how that value closes a frame
};

// The digits 0x31..0x39 add up to 0x1DD and XOR to 0x31. The CRCs are the
// published check values of CRC-8/MAXIM and CRC-16/MODBUS.
const KindCase kKinds[] = {
    {"xor", ChecksumKind::Xor, 0x31, {0x31}},
    {"sum8", ChecksumKind::Sum8, 0xDD, {0xDD}},
    {"sum16le", ChecksumKind::Sum16Le, 0x01DD, {0xDD, 0x01}},
    {"sum16be", ChecksumKind::Sum16Be, 0x01DD, {0x01, 0xDD}},
    {"sum16le-inv", ChecksumKind::Sum16LeInv, 0xFE22, {0x22, 0xFE}},
    {"crc8-maxim", ChecksumKind::Crc8Maxim, 0xA1, {0xA1}},
    {"crc16-modbus", ChecksumKind::Crc16Modbus, 0x4B37, {0x37, 0x4B}},
};

class ChecksumKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(ChecksumKinds, ValueSizeAndWireOrder) {
  const KindCase& c = GetParam();
  EXPECT_EQ(ChecksumValue(c.kind, kDigits), c.value);
  EXPECT_EQ(ChecksumSize(c.kind), c.wire.size());

  Bytes frame = kDigits;
  frame.resize(kDigits.size() + c.wire.size(), 0xEE);
  WriteChecksum({c.kind, 0}, frame);
  EXPECT_EQ(Bytes(frame.begin() + 9, frame.end()), c.wire);
  EXPECT_TRUE(ChecksumMatches({c.kind, 0}, frame));

  // Any one byte changed, covered or checksum, is caught.
  for (std::size_t i = 0; i < frame.size(); ++i) {
    Bytes bad = frame;
    bad[i] ^= 0x01;
    EXPECT_FALSE(ChecksumMatches({c.kind, 0}, bad)) << "byte " << i;
  }
}

TEST_P(ChecksumKinds, NameRoundTrips) {
  const KindCase& c = GetParam();
  EXPECT_EQ(ChecksumKindName(c.kind), c.name);
  EXPECT_EQ(ChecksumKindByName(c.name), c.kind);
}

std::string KindCaseName(const ::testing::TestParamInfo<KindCase>& kind) {
  std::string name = kind.param.name;
  for (char& ch : name) {
    if (ch == '-') ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChecksumKinds, ::testing::ValuesIn(kKinds), KindCaseName);

TEST(Checksum, FromLeavesTheBytesBeforeItOut) {
  // Two start bytes uncovered: the sum of 10 20 30 is 0x60, the start bytes
  // change nothing.
  Bytes frame = {0xA5, 0x5A, 0x10, 0x20, 0x30, 0x00, 0x00};
  const Checksum sum{ChecksumKind::Sum16Le, 2};
  WriteChecksum(sum, frame);
  EXPECT_EQ(frame[5], 0x60);
  EXPECT_EQ(frame[6], 0x00);
  frame[0] = 0x00;
  EXPECT_TRUE(ChecksumMatches(sum, frame)) << "byte 0 is not covered";
  frame[2] = 0x11;
  EXPECT_FALSE(ChecksumMatches(sum, frame));
}

TEST(Checksum, NoneAlwaysHoldsAndWritesNothing) {
  Bytes frame = {1, 2, 3};
  WriteChecksum(Checksum::None, frame);
  EXPECT_EQ(frame, (Bytes{1, 2, 3}));
  EXPECT_TRUE(ChecksumMatches(Checksum::None, frame));
  EXPECT_EQ(ChecksumKindByName("none"), ChecksumKind::None);
}

TEST(Checksum, AFrameTooShortForItFails) {
  // from 3 with a two-byte checksum needs five bytes.
  Bytes frame = {1, 2, 3, 4};
  WriteChecksum({ChecksumKind::Crc16Modbus, 3}, frame);
  EXPECT_EQ(frame, (Bytes{1, 2, 3, 4})) << "nothing written";
  EXPECT_FALSE(ChecksumMatches({ChecksumKind::Crc16Modbus, 3}, frame));
  EXPECT_EQ(ChecksumKindByName("crc16"), std::nullopt);
  EXPECT_EQ(ChecksumKindByName("XOR"), std::nullopt) << "names are lower case";
}

}  // namespace
}  // namespace scooter
