/*
 * Pins the Halten RS frames byte for byte, from the composed template to the wire and back. A
 * sender's step advances the counter, picks a mask by it, adds the mask to the payload (in a
 * request, to the gear byte alone) and closes the frame with an XOR checksum. A response carries
 * its mask in byte 13, a request does not, so its reader looks the mask up by the counter. The
 * expected bytes are written out as text, and the tests build on one another from single frames to
 * whole counter turns.
 */
#include "protocol/halten.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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

TEST(HaltenMaskTables, EachIsAPermutationOfTheLowHalf) {
  for (const auto* table : {&HaltenRequestMask, &HaltenResponseMask}) {
    std::vector<std::uint8_t> sorted(table->begin(), table->end());
    std::sort(sorted.begin(), sorted.end());
    // Sorted, the entries must read 0, 1, 2 and so on, which proves that no value is missing or
    // doubled. Sorting hides their order, so the single entries checked below stand for that.
    for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);
  }
  EXPECT_EQ(HaltenRequestMask[0x00], 0x7B);
  EXPECT_EQ(HaltenRequestMask[0x01], 0x00);
  EXPECT_EQ(HaltenRequestMask[0x7F], 0x02);
  EXPECT_EQ(HaltenResponseMask[0x00], 0x5E);
  EXPECT_EQ(HaltenResponseMask[0x01], 0x23);
}

// Brake ticked, speed 0, power 5: the template, the unmasked frame the window
// shows, the bytes on the wire, and what the display makes of them.
TEST(HaltenResponse, FirstFrameAfterTheTemplate) {
  const std::string text = ComposeResponseText(HaltenRs(), {.brake = 1, .power = 5}).value_or("");
  ASSERT_EQ(text, "36 00 00 00 20 00 00 00 00 00 05 75 31 5E");

  Frame tx{};
  Frame wire{};
  ASSERT_EQ(ParseTemplate(text, TemplateMaxCount(LinkRole::Controller, kHaltenRsKind), tx), 14u);
  // The counter steps from 00 to 01, which picks mask 23. On the wire the brake byte 20 becomes 43
  // and the power 05 becomes 28, while bytes 0 to 2 and byte 6 stay as they are. The kept frame
  // holds the plain payload, but with the mask and checksum of the wire frame.
  ASSERT_EQ(PrepareNextFrame(LinkRole::Controller, kHaltenRsKind, tx, wire, 0), 15u);

  EXPECT_EQ(Head(tx, 15), Bytes("36 01 00 00 20 00 00 00 00 00 05 75 31 23 90"));
  EXPECT_EQ(Head(wire, 15), Bytes("36 01 00 23 43 23 00 23 23 23 28 98 54 23 90"));

  Frame rx = wire;
  UnmaskResponse(rx);
  EXPECT_EQ(Head(rx, 15), Bytes("36 01 00 00 20 00 00 00 00 00 05 75 31 23 90"));
  const HaltenResponseFields fields = DecodeHaltenResponse(rx);
  EXPECT_EQ(fields.speedTime, 0);
  EXPECT_EQ(fields.power, 5);
}

// Gear 5, soft start, P8 90, EBS 1: the first two requests on the wire.
TEST(HaltenRequest, FirstTwoFramesAfterTheTemplate) {
  const std::string text =
      ComposeRequestText(HaltenRs(), {.gearCode = 5, .softStart = 1, .ebsLevel = 1, .maxSpeed = 90}).value_or("");
  // The template is masked for counter 00: gear 5 plus mask 7B is 80.
  ASSERT_EQ(text, "01 03 00 00 00 80 08 5A 00 80 01 00 00 00");

  Frame tx{};
  Frame wire{};
  ASSERT_EQ(ParseTemplate(text, TemplateMaxCount(LinkRole::Display, kHaltenRsKind), tx), 14u);

  // Masks 00 and 01 turn gear 5 into 05 and 06. The checksum is D5 both times because the counter
  // and the gear byte each change by an XOR of 03, which cancels out.
  const char* expected[] = {"01 03 01 00 00 05 08 5A 00 80 01 00 00 00 D5",
                            "01 03 02 00 00 06 08 5A 00 80 01 00 00 00 D5"};
  for (const char* frame : expected) {
    // tx goes from one round to the next, so the counter runs on. The gear is passed in each time
    // because the byte in tx is already masked; the step replaces that byte and does not add to
    // it.
    ASSERT_EQ(PrepareNextFrame(LinkRole::Display, kHaltenRsKind, tx, wire, 5), 15u);
    EXPECT_EQ(Head(wire, 15), Bytes(frame));
    EXPECT_EQ(Head(tx, 15), Bytes(frame)) << "the display keeps the frame as sent";
    EXPECT_EQ(DecodeHaltenRequest(wire).gearCode, 5);
  }
}

// One counter step: the value before it, the value expected on the wire, and the mask that the new
// value must pick.
struct CounterCase {
  const char* name;
  LinkRole role;
  std::uint8_t before;
  std::uint8_t after;
  std::uint8_t mask;
};

class HaltenCounterTest : public ::testing::TestWithParam<CounterCase> {};

TEST_P(HaltenCounterTest, CounterStepsAndPicksItsMask) {
  const CounterCase& c = GetParam();
  const bool controller = c.role == LinkRole::Controller;
  const std::size_t counterIndex = controller ? 1 : 2;
  Frame tx = controller ? FrameOf("36 00 00 00 20 00 00 00 00 00 05 75 31 5E")
                        : FrameOf("01 03 00 00 00 80 08 5A 00 80 01 00 00 00");
  // Puts the counter just before the step under test, past what the template holds.
  tx[counterIndex] = c.before;
  Frame wire{};

  PrepareNextFrame(c.role, kHaltenRsKind, tx, wire, /*gearCode=*/0);

  EXPECT_EQ(wire[counterIndex], c.after);
  // With gear 0 the masked gear byte is the mask itself.
  EXPECT_EQ(controller ? wire[13] : wire[5], c.mask);
  EXPECT_EQ(XorChecksum(Head(wire, 15)), 0) << "the checksum byte closes the frame";
}

// The counter runs through 256 values but a mask table has 128 entries, so the top bit of the
// counter is left out of the index. 7F to 80 and FF to 00 therefore both land on entry 0, and 81
// shares entry 1 with 01.
INSTANTIATE_TEST_SUITE_P(
    Cases, HaltenCounterTest,
    ::testing::Values(CounterCase{"response_first_frame", LinkRole::Controller, 0x00, 0x01, 0x23},
                      CounterCase{"response_7F_to_80_reuses_index_0", LinkRole::Controller, 0x7F, 0x80, 0x5E},
                      CounterCase{"response_FF_wraps_to_00", LinkRole::Controller, 0xFF, 0x00, 0x5E},
                      CounterCase{"response_80_to_81_reuses_index_1", LinkRole::Controller, 0x80, 0x81, 0x23},
                      CounterCase{"request_first_frame", LinkRole::Display, 0x00, 0x01, 0x00},
                      CounterCase{"request_7F_to_80_reuses_index_0", LinkRole::Display, 0x7F, 0x80, 0x7B},
                      CounterCase{"request_FF_wraps_to_00", LinkRole::Display, 0xFF, 0x00, 0x7B}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every counter, with a payload that uses every masked byte and a non-zero
// byte 6: the wire differs from the frame only where masked, counters a
// half-turn apart mask alike, and the display recovers the payload.
TEST(HaltenResponse, MaskingRoundTripsForEveryCounter) {
  // No masked byte here is above 7F, and neither is a mask, so these sums stay within a byte. Sums
  // that wrap are met in the gear test below, with F0.
  const Frame payload = FrameOf("36 00 00 5C 22 11 6C 04 00 7F 64 75 31 00");
  for (int counter = 0; counter < 256; ++counter) {
    SCOPED_TRACE(counter);
    Frame tx = payload;
    // Set by hand, since FinalizeHaltenResponse does not step the counter.
    tx[1] = static_cast<std::uint8_t>(counter);
    Frame wire{};
    FinalizeHaltenResponse(tx, wire);

    const std::uint8_t mask = HaltenResponseMask[counter & 0x7F];
    EXPECT_EQ(tx[13], mask);
    EXPECT_EQ(wire[13], mask);
    for (std::size_t i : {0, 1, 2, 6}) EXPECT_EQ(wire[i], tx[i]) << "byte " << i << " travels as is";
    EXPECT_EQ(wire[14], XorChecksum(Head(wire, 14))) << "checksum of the masked bytes";
    EXPECT_EQ(tx[14], wire[14]);

    Frame half = payload;
    half[1] = static_cast<std::uint8_t>(counter ^ 0x80);
    Frame halfWire{};
    FinalizeHaltenResponse(half, halfWire);
    // Bytes 3 to 13 only: the counter byte differs by its top bit, and so the checksum differs
    // too.
    for (std::size_t i = 3; i <= 13; ++i) EXPECT_EQ(halfWire[i], wire[i]) << "byte " << i;

    Frame rx = wire;
    UnmaskResponse(rx);
    EXPECT_EQ(Head(rx, 14), Head(tx, 14));
    EXPECT_EQ(rx[14], wire[14]) << "the checksum is left as received";
  }
}

TEST(HaltenRequest, GearMaskRepeatsEvery128Frames) {
  for (int counter = 0; counter < 128; ++counter) {
    Frame low = FrameOf("01 03 00 00 00 00 08 5A 00 80 01 00 00 00");
    Frame high = low;
    low[2] = static_cast<std::uint8_t>(counter);
    high[2] = static_cast<std::uint8_t>(counter | 0x80);
    FinalizeHaltenRequest(low, 0xF0);
    FinalizeHaltenRequest(high, 0xF0);
    // The sum is cut to one byte: at counter 0, 7B + F0 is 16B and goes out as 6B.
    EXPECT_EQ(low[5], static_cast<std::uint8_t>(HaltenRequestMask[counter] + 0xF0)) << counter;
    EXPECT_EQ(high[5], low[5]) << counter;
  }
}

TEST(HaltenResponse, UnmaskingWithMaskZeroChangesNothing) {
  // Byte 13, where the mask travels, is 00, so there is nothing to take off, even from bytes that
  // look masked. The checksum does not fit this frame, and unmasking neither tests nor mends it.
  const Frame received = FrameOf("36 05 00 23 43 23 00 23 23 23 28 98 54 00 90");
  Frame rx = received;
  UnmaskResponse(rx);
  EXPECT_EQ(rx, received);
}

// The expected values stand in the order zero start, cruise, soft start, EBS level, P8 limit, gear
// code.
struct RequestDecodeCase {
  const char* name;
  const char* frame;
  HaltenRequestFields expected;
};

class HaltenRequestDecodeTest : public ::testing::TestWithParam<RequestDecodeCase> {};

TEST_P(HaltenRequestDecodeTest, DecodesTheFrameAsReceived) {
  const HaltenRequestFields f = DecodeHaltenRequest(FrameOf(GetParam().frame));
  const HaltenRequestFields& e = GetParam().expected;
  EXPECT_EQ(f.zeroStart, e.zeroStart);
  EXPECT_EQ(f.cruise, e.cruise);
  EXPECT_EQ(f.softStart, e.softStart);
  EXPECT_EQ(f.ebsLevel, e.ebsLevel);
  EXPECT_EQ(f.limitP8, e.limitP8);
  EXPECT_EQ(f.gearCode, e.gearCode);
}

// In byte 6 the bits 02, 04 and 08 are zero start, cruise and soft start. F1 sets the other five,
// so all three flags must read 0, while 0E sets just these three. The gear is the received byte
// less the mask and is not wrapped: 05 at counter 00 gives 5 - 7B, or -118. In the last case
// counter 02 has mask 01, so 03 reads as gear 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, HaltenRequestDecodeTest,
    ::testing::Values(
        RequestDecodeCase{"counter_01", "01 03 01 00 00 05 08 5A 00 80 01 00 00 00 D5", {0, 0, 1, 1, 90, 5}},
        RequestDecodeCase{
            "counter_81_same_mask_as_01", "01 03 81 00 00 05 08 5A 00 80 01 00 00 00 55", {0, 0, 1, 1, 90, 5}},
        RequestDecodeCase{
            "gear_below_mask_is_negative", "01 03 00 00 00 05 00 00 00 80 00 00 00 00 00", {0, 0, 0, 0, 0, 5 - 0x7B}},
        RequestDecodeCase{
            "all_mode_bits_and_no_others", "01 03 01 00 00 07 F1 64 00 80 02 00 00 00 00", {0, 0, 0, 2, 100, 7}},
        RequestDecodeCase{"each_mode_bit", "01 03 01 00 00 07 0E 00 00 80 00 00 00 00 00", {1, 1, 1, 0, 0, 7}},
        RequestDecodeCase{"checksum_not_tested", "01 03 02 00 00 03 02 32 00 80 00 00 00 00 EE", {1, 0, 0, 0, 50, 2}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The speed position takes two bytes, high byte first: 1024 is 0x0400 and prints as 04 00, 0x3CD
// as 03 CD. The three error flags together make 58. In the request the gear is 90 + 7B = 10B, kept
// as 0B, and the three mode flags add up to 0E.
TEST(HaltenResponseText, PlaceholdersAreTwoUpperCaseDigits) {
  EXPECT_EQ(
      ComposeResponseText(HaltenRs(), {.errE06 = 1, .errE07 = 1, .errE08 = 1, .speedPosition = 1024, .power = 100}),
      "36 00 00 58 00 00 00 04 00 00 64 75 31 5E");
  EXPECT_EQ(ComposeResponseText(
                HaltenRs(), {.brake = 1, .errE06 = 1, .errE07 = 1, .errE08 = 1, .speedPosition = 0x3CD, .power = 0xEF}),
            "36 00 00 58 20 00 00 03 CD 00 EF 75 31 5E");
  // The gear byte is masked for counter 00 and wraps within the byte.
  EXPECT_EQ(
      ComposeRequestText(
          HaltenRs(), {.gearCode = 0x90, .zeroStart = 1, .cruise = 1, .softStart = 1, .ebsLevel = 2, .maxSpeed = 0x64}),
      "01 03 00 00 00 0B 0E 64 00 80 02 00 00 00");
}

TEST(MaskDump, EightLinesOfSixteenEntriesMinusFive) {
  const std::string text = MaskDumpText();
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // rfind from position 0 tests the start of the line only. Mask 7B less 5 is 76; masks 00 and 01
  // go below zero and print as 32-bit two's complement.
  EXPECT_EQ(lines[0].rfind("76 FFFFFFFB FFFFFFFC 21 ", 0), 0u) << lines[0];

  std::size_t index = 0;
  for (const std::string& line : lines) {
    EXPECT_NE(line.front(), ' ');
    EXPECT_NE(line.back(), ' ');
    std::istringstream entries(line);
    std::vector<std::string> row;
    for (std::string entry; entries >> entry;) row.push_back(entry);
    ASSERT_EQ(row.size(), 16u) << line;
    for (const std::string& entry : row) {
      // Read as unsigned first, since FFFFFFFB does not fit a signed int and std::stoi would
      // throw; the cast then makes it -5.
      const auto value = static_cast<std::int32_t>(std::stoul(entry, nullptr, 16));
      EXPECT_EQ(value + 5, HaltenRequestMask[index]) << "index " << index;
      // Masks 0 to 4 give negative entries of eight digits; all others take two.
      EXPECT_EQ(entry.size(), value < 0 ? 8u : 2u) << entry;
      ++index;
    }
  }
  // The last entry is mask 02 less 5, which is -3.
  EXPECT_EQ(lines[7].substr(lines[7].size() - 8), "FFFFFFFD");
}

}  // namespace
}  // namespace scooter
