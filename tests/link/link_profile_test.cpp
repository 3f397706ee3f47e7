#include "link/link_profile.h"

#include <gtest/gtest.h>

#include "protocol/frame_bytes.h"
#include "protocol/frames.h"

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
  const LinkProfile& profile = ProfileFor(c.role, c.protocol);
  EXPECT_EQ(profile.received.length, c.received);
  EXPECT_EQ(profile.sentLength, c.sent);

  // The sender writes exactly what the step says it prepared.
  Frame tx = FrameOf("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14");
  Frame wire{};
  EXPECT_EQ(PrepareNextFrame(c.role, c.protocol, tx, wire, 0), c.sent);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameLengthTest,
                         ::testing::Values(LengthCase{LinkRole::Controller, ProtocolKind::Test, 20, 0},
                                           LengthCase{LinkRole::Controller, ProtocolKind::Halten, 15, 15},
                                           LengthCase{LinkRole::Controller, ProtocolKind::QsS4, 20, 14},
                                           LengthCase{LinkRole::Controller, ProtocolKind::None, 0, 0},
                                           LengthCase{LinkRole::Display, ProtocolKind::Test, 15, 0},
                                           LengthCase{LinkRole::Display, ProtocolKind::Halten, 15, 15},
                                           LengthCase{LinkRole::Display, ProtocolKind::QsS4, 14, 20},
                                           LengthCase{LinkRole::Display, ProtocolKind::None, 0, 0}));

}  // namespace
}  // namespace scooter
