/*
 * Checks two limits of making a wire frame from the sender's kept frame: PrepareNextFrame leaves
 * both frames alone when there is nothing to send, and FinalizeFrame keeps the counter as it finds
 * it.
 */
#include "protocol/frames.h"

#include <gtest/gtest.h>

#include "frame_bytes.h"
#include "protocol/protocol_description.h"

namespace scooter {
namespace {

using testing::FrameOf;

TEST(PrepareNextFrame, TestModeAndNoProtocolTouchNothing) {
  for (LinkRole role : {LinkRole::Controller, LinkRole::Display}) {
    for (ProtocolKind protocol : {kTestModeKind, ProtocolKind::None}) {
      const Frame template_ = FrameOf("36 00 00 00 20 00 00 00 00 00 05 75 31 5E");
      // Filled with 0x55 so that even a zero written to the wire frame would show.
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
  // The counter is byte 1 in a response and byte 2 in a request; both start at 07 here.
  Frame tx = FrameOf("36 07 00 00 20 00 00 00 00 00 05 75 31 5E");
  Frame wire{};
  FinalizeFrame(LinkRole::Controller, kHaltenRsKind, tx, wire, 0);
  EXPECT_EQ(tx[1], 0x07);
  EXPECT_EQ(wire[1], 0x07);

  tx = FrameOf("01 03 07 00 00 80 08 5A 00 80 01 00 00 00");
  FinalizeFrame(LinkRole::Display, kHaltenRsKind, tx, wire, 0);
  EXPECT_EQ(tx[2], 0x07);
  EXPECT_EQ(wire[2], 0x07);
}

}  // namespace
}  // namespace scooter
