#include "protocol/hex_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "frame_bytes.h"
#include "protocol/protocol_description.h"

namespace scooter {
namespace {

using testing::Bytes;
using testing::FrameOf;
using testing::Head;

// The blank follows the last byte too, so n bytes give 3 * n characters, and no bytes give an
// empty string rather than a lone blank.
TEST(FormatHex, TwoUpperCaseDigitsAndABlankPerByte) {
  const std::vector<std::uint8_t> bytes = {0x01, 0x0A, 0xFF};
  EXPECT_EQ(FormatHex(bytes), "01 0A FF ");
  EXPECT_EQ(FormatHex({}), "");
  Frame frame{};
  EXPECT_EQ(FormatHex(frame).size(), 3 * frame.size());
}

// 01 ^ 03 is 02; with no bytes at all the starting zero is the result.
TEST(XorChecksum, XorsEveryByteStartingFromZero) {
  const std::vector<std::uint8_t> bytes = {0x01, 0x03};
  EXPECT_EQ(XorChecksum(bytes), 0x02);
  EXPECT_EQ(XorChecksum({}), 0x00);
}

struct NumberCase {
  // Becomes the suffix of the test name, so it must be unique in its table and use only letters,
  // digits and underscores, as GoogleTest demands.
  const char* name;
  std::string_view text;
  // May lie at or beyond the end of text; both must give 0.
  std::size_t pos;
  std::int32_t expected;
};

class ReadHexNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadHexNumberTest, ReadsLikeTheCLibraryWithoutRunningOffTheText) {
  const NumberCase& c = GetParam();
  EXPECT_EQ(ReadHexNumber(c.text, c.pos), c.expected);
}

// Values beyond 32 bits clamp instead of wrapping: 80000000 gives 7FFFFFFF. Input without a digit
// gives 0, so a caller cannot tell it from a written zero. Reading starts at pos even inside a
// number: position 1 of "36 00" gives 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadHexNumberTest,
    ::testing::Values(NumberCase{"largest_positive", "7FFFFFFF", 0, INT32_MAX},
                      NumberCase{"one_past_largest_saturates", "80000000", 0, INT32_MAX},
                      NumberCase{"very_long_saturates", "FFFFFFFFFFFFFFFFFFFFFFFF", 0, INT32_MAX},
                      NumberCase{"smallest_negative", "-80000000", 0, INT32_MIN},
                      NumberCase{"one_below_smallest_saturates", "-80000001", 0, INT32_MIN},
                      NumberCase{"very_long_negative_saturates", "-FFFFFFFFFFFFFFFFFFFFFFFF", 0, INT32_MIN},
                      NumberCase{"leading_white_space_of_every_kind", " \t\n\v\f\r1a", 0, 0x1A},
                      NumberCase{"plus_and_prefix", "+0x1A", 0, 0x1A},
                      NumberCase{"minus_and_upper_prefix", "-0X1a", 0, -0x1A},
                      NumberCase{"prefix_without_digits", "0x", 0, 0},
                      NumberCase{"prefix_before_non_digit", "0xZ", 0, 0}, NumberCase{"two_signs", "--1", 0, 0},
                      NumberCase{"blank_after_sign", "- 1", 0, 0}, NumberCase{"stops_at_first_non_digit", "3G", 0, 3},
                      NumberCase{"from_the_middle", "36 00", 1, 6}, NumberCase{"from_a_blank", "36 0A", 2, 0x0A},
                      NumberCase{"at_the_end", "36", 2, 0}, NumberCase{"past_the_end", "36", 99, 0},
                      NumberCase{"empty", "", 0, 0},
                      // A view into a longer buffer: the digits behind its end are not read.
                      NumberCase{"unterminated_view", std::string_view("1234", 2), 0, 0x12}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// "00 01 02 ..", `count` tokens (kept for the run: cases view them).
const std::string& TokensText(std::size_t count) {
  static std::map<std::size_t, std::string> made;
  std::string& text = made[count];
  if (text.empty()) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += ' ';
      text += kDigits[(i >> 4) & 0xF];
      text += kDigits[i & 0xF];
    }
  }
  return text;
}

struct TemplateCase {
  const char* name;
  std::string_view text;
  std::size_t maxCount;
  const char* stored;  // bytes expected from byte 0 up; the rest stay 0xAA
};

class ParseTemplateTest : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(ParseTemplateTest, StoresExactlyTheExpectedBytes) {
  const TemplateCase& c = GetParam();
  // A filler other than 00, so that a stored zero can be told from a byte that was never written.
  constexpr std::uint8_t kUntouched = 0xAA;
  Frame tx = FrameOf("", kUntouched);

  const std::size_t count = ParseTemplate(c.text, c.maxCount, tx);

  const auto expected = Bytes(c.stored);
  // Must stop here on a mismatch, because the lines below take count as the boundary between
  // stored and untouched bytes.
  ASSERT_EQ(count, expected.size());
  EXPECT_EQ(Head(tx, count), expected);
  for (std::size_t i = count; i < tx.size(); ++i) EXPECT_EQ(tx[i], kUntouched) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTemplateTest,
    ::testing::Values(
        TemplateCase{"composed_response_leaves_checksum_byte", "36 00 00 00 20 00 00 00 00 00 05 75 31 5E", 15,
                     "36 00 00 00 20 00 00 00 00 00 05 75 31 5E"},
        TemplateCase{"one_trailing_blank", "36 00 ", 15, "36 00"},
        TemplateCase{"two_trailing_blanks_add_a_zero", "36 00  ", 15, "36 00 00"},
        TemplateCase{"leading_blanks", "  36 00", 15, "36 00"},
        TemplateCase{"run_of_blanks_between", "36   00", 15, "36 00"},
        TemplateCase{"tab_does_not_separate", "36\t00", 15, "36"},
        TemplateCase{"line_break_does_not_separate", "1\n2 3", 15, "01 03"},
        TemplateCase{"leading_tab_is_skipped", "\t36 00", 15, "36 00"}, TemplateCase{"one_character", "5", 15, ""},
        TemplateCase{"one_cyrillic_letter_of_two_bytes", "Ж", 15, ""}, TemplateCase{"empty", "", 15, ""},
        TemplateCase{"two_characters", "36", 15, "36"}, TemplateCase{"single_digit_last", "36 5", 15, "36 05"},
        TemplateCase{"no_digits_give_zero", "ZZ 12", 15, "00 12"},
        TemplateCase{"digits_up_to_junk", "3G 12", 15, "03 12"}, TemplateCase{"prefix", "0x1F", 15, "1F"},
        TemplateCase{"upper_prefix_lower_digits", "0X1f", 15, "1F"},
        TemplateCase{"prefix_without_digits", "0xG 12", 15, "00 12"}, TemplateCase{"low_eight_bits", "123", 15, "23"},
        TemplateCase{"minus_one", "-1", 15, "FF"}, TemplateCase{"minus_with_prefix", "-0x1", 15, "FF"},
        TemplateCase{"plus_sign", "+7F", 15, "7F"}, TemplateCase{"overlong_positive", "123456789", 15, "FF"},
        TemplateCase{"just_past_positive_limit", "80000000", 15, "FF"},
        TemplateCase{"overlong_negative", "-123456789", 15, "00"},
        TemplateCase{"negative_limit", "-80000000", 15, "00"},
        TemplateCase{"largest_negative_below_limit", "-7FFFFFFF", 15, "01"},
        TemplateCase{"unterminated_view", std::string_view("36 0012", 5), 15, "36 00"},
        TemplateCase{"controller_limit", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11", 15,
                     "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
        TemplateCase{"display_halten_limit", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10", 14,
                     "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E"},
        TemplateCase{"display_qs_s4_limit", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15", 19,
                     "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13"},
        TemplateCase{"limit_beyond_frame_is_held_to_frame", TokensText(260), 1000, TokensText(255).c_str()},
        TemplateCase{"zero_limit_stores_nothing", "36 00", 0, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Whatever a user types or pastes: never more bytes than allowed, nothing
// written past them, no read past the text (the sanitizer builds watch that).
TEST(ParseTemplate, ArbitraryTextStaysWithinItsLimit) {
  // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937 random(20240611);
  // Mostly characters that mean something to the parser: digits, signs, prefix letters and white
  // space, with Z as a non-digit.
  const std::string alphabet = "0123456789abcdefABCDEFxX+- \t\n\r\v\fZ";
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 70, ' ');
    for (char& ch : text) {
      // About one character in eight is an arbitrary byte, which can be NUL or above 7F.
      ch = random() % 8 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
    }
    // 0 to 25, so a limit of zero and limits beyond the 20 bytes of a frame both occur.
    const std::size_t maxCount = random() % 26;
    Frame tx = FrameOf("", 0xAA);

    const std::size_t count = ParseTemplate(text, maxCount, tx);

    ASSERT_LE(count, std::min<std::size_t>(maxCount, kMaxFrameLength)) << text;
    for (std::size_t i = count; i < tx.size(); ++i) ASSERT_EQ(tx[i], 0xAA) << text;
  }
}

struct MaxCountCase {
  LinkRole role;
  ProtocolKind protocol;
  std::size_t expected;
};

class TemplateMaxCountTest : public ::testing::TestWithParam<MaxCountCase> {};

TEST_P(TemplateMaxCountTest, ByProgramAndProtocol) {
  EXPECT_EQ(TemplateMaxCount(GetParam().role, GetParam().protocol), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TemplateMaxCountTest,
                         ::testing::Values(MaxCountCase{LinkRole::Controller, kTestModeKind, 15},
                                           MaxCountCase{LinkRole::Controller, kHaltenRsKind, 15},
                                           MaxCountCase{LinkRole::Controller, kQsS4Kind, 15},
                                           MaxCountCase{LinkRole::Controller, ProtocolKind::None, 15},
                                           MaxCountCase{LinkRole::Display, kTestModeKind, 14},
                                           MaxCountCase{LinkRole::Display, kHaltenRsKind, 14},
                                           MaxCountCase{LinkRole::Display, kQsS4Kind, 19},
                                           MaxCountCase{LinkRole::Display, ProtocolKind::None, 14}));

}  // namespace
}  // namespace scooter
