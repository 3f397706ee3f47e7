#include "link/link_profile.h"

namespace scooter {

namespace {

// No protocol selected: nothing is hunted, read or sent. The waits are the
// ones a reader would use if it ever ran.
constexpr RoleTiming kNoProtocol{.singleRead = {role_timing::Ms{250}, role_timing::Ms{250}, role_timing::Ms{200}},
                                 .continuousHunt = role_timing::kFirstThenFrame,
                                 .continuousFrame = role_timing::kBackToBack,
                                 .rxNotifyEvery = 1,
                                 .txNotifyEvery = 10,
                                 .txPause = role_timing::Ms{100},
                                 .captureHunt = role_timing::kFirstThenFrame,
                                 .captureFrame = role_timing::kBackToBack,
                                 .capture = {}};

}  // namespace

CaptureRow CaptureRowFor(const ProtocolDescription& protocol, LinkRole role) {
  const FrameShape& shape = protocol.Received(role);
  const CaptureRule& rule = protocol.Timing(role).capture;
  CaptureRow row{.frameLength = shape.length, .frameCount = rule.frameCount, .namePrefix = rule.namePrefix};
  row.shape = shape;
  if (shape.maskByte && shape.counter) {
    row.maskList = true;
    row.counterByte = *shape.counter;
    row.maskByte = *shape.maskByte;
  }
  return row;
}

LinkProfile ProfileFor(LinkRole role, const ProtocolDescription& protocol) {
  // Filled by position, the RoleTiming base first and then the members as declared, so reordering
  // them affects both returns.
  return LinkProfile{protocol.Timing(role), protocol.Received(role), protocol.SentLength(role),
                     CaptureRowFor(protocol, role)};
}

LinkProfile ProfileFor(LinkRole role, ProtocolKind protocol) {
  if (const ProtocolDescription* description = FindProtocol(protocol)) return ProfileFor(role, *description);
  return LinkProfile{kNoProtocol, FrameShape{}, 0, CaptureRow{}};
}

}  // namespace scooter
