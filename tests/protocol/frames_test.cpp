#include "protocol/frames.h"

#include <gtest/gtest.h>

#include "frame_bytes.h"

namespace scooter {
namespace {

using testing::FrameOf;

struct LengthCase {
  LinkRole role;
  ProtocolKind protocol;
  std::size_t received;
  std::size_t sent;
};

class FrameLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(FrameLengthTest, ByProgramAndProtocol) {
  const LengthCase& c = GetParam();
  EXPECT_EQ(ReceivedFrameLength(c.role, c.protocol), c.received);
  EXPECT_EQ(SentFrameLength(c.role, c.protocol), c.sent);

  // The sender writes exactly what the step says it prepared.
  Frame tx = FrameOf("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14");
  Frame wire{};
  EXPECT_EQ(PrepareNextFrame(c.role, c.protocol, tx, wire, 0), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameLengthTest,
    ::testing::Values(LengthCase{LinkRole::Controller, ProtocolKind::Test, 20, 0},
                      LengthCase{LinkRole::Controller, ProtocolKind::Halten, 15, 15},
                      LengthCase{LinkRole::Controller, ProtocolKind::QsS4, 20, 14},
                      LengthCase{LinkRole::Controller, ProtocolKind::None, 0, 0},
                      LengthCase{LinkRole::Display, ProtocolKind::Test, 15, 0},
                      LengthCase{LinkRole::Display, ProtocolKind::Halten, 15, 15},
                      LengthCase{LinkRole::Display, ProtocolKind::QsS4, 14, 20},
                      LengthCase{LinkRole::Display, ProtocolKind::None, 0, 0}));

TEST(PrepareNextFrame, TestModeAndNoProtocolTouchNothing) {
  for (LinkRole role : {LinkRole::Controller, LinkRole::Display}) {
    for (ProtocolKind protocol : {ProtocolKind::Test, ProtocolKind::None}) {
      const Frame template_ = FrameOf("36 00 00 00 20 00 00 00 00 00 05 75 31 5E");
      const Frame wireBefore = FrameOf("", 0x55);
      Frame tx = template_;
      Frame wire = wireBefore;
      EXPECT_EQ(PrepareNextFrame(role, protocol, tx, wire, 5), 0u);
      EXPECT_EQ(tx, template_);
      EXPECT_EQ(wire, wireBefore);
    }
  }
}

// FinalizeFrame alone never steps the counter; the sender's step does.
TEST(FinalizeFrame, LeavesTheCounterToTheSenderStep) {
  Frame tx = FrameOf("36 07 00 00 20 00 00 00 00 00 05 75 31 5E");
  Frame wire{};
  FinalizeFrame(LinkRole::Controller, ProtocolKind::Halten, tx, wire, 0);
  EXPECT_EQ(tx[1], 0x07);
  EXPECT_EQ(wire[1], 0x07);

  tx = FrameOf("01 03 07 00 00 80 08 5A 00 80 01 00 00 00");
  FinalizeFrame(LinkRole::Display, ProtocolKind::Halten, tx, wire, 0);
  EXPECT_EQ(tx[2], 0x07);
  EXPECT_EQ(wire[2], 0x07);
}

}  // namespace
}  // namespace scooter
