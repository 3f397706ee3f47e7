#include "protocol/frames.h"

#include <algorithm>

#include "protocol/halten.h"
#include "protocol/qs_s4.h"

namespace scooter {

namespace {

// Where the Halten RS frame counter sits: the response starts with one
// start byte, the request with two.
std::size_t HaltenCounterIndex(LinkRole role) { return role == LinkRole::Controller ? 1 : 2; }

void CopyToWire(const Frame& tx, Frame& wire, std::size_t count) {
  std::copy_n(tx.begin(), count, wire.begin());
}

}  // namespace

void FinalizeFrame(LinkRole role, ProtocolKind protocol, Frame& tx, Frame& wire,
                   std::uint8_t gearCode) {
  switch (protocol) {
    case ProtocolKind::Halten:
      if (role == LinkRole::Controller) {
        FinalizeHaltenResponse(tx, wire);  // writes the masked copy itself
      } else {
        FinalizeHaltenRequest(tx, gearCode);
        CopyToWire(tx, wire, kHaltenFrameLength);
      }
      return;
    case ProtocolKind::QsS4:
      if (role == LinkRole::Controller) {
        FinalizeQsS4Response(tx);
        CopyToWire(tx, wire, kQsS4ResponseLength);
      } else {
        FinalizeQsS4Request(tx, gearCode);
        CopyToWire(tx, wire, kQsS4RequestLength);
      }
      return;
    case ProtocolKind::Test:
    case ProtocolKind::None:
      return;
  }
}

std::size_t PrepareNextFrame(LinkRole role, ProtocolKind protocol, Frame& tx, Frame& wire,
                             std::uint8_t gearCode) {
  if (protocol == ProtocolKind::Halten) {
    std::uint8_t& counter = tx[HaltenCounterIndex(role)];
    counter = static_cast<std::uint8_t>(counter + 1);
  }
  FinalizeFrame(role, protocol, tx, wire, gearCode);
  return SentFrameLength(role, protocol);
}

std::size_t ReceivedFrameLength(LinkRole role, ProtocolKind protocol) {
  // In the test mode each program reads as much as the other end would
  // send at most: the controller a QS-S4 request, the display a Halten RS
  // response.
  switch (protocol) {
    case ProtocolKind::Test:
      return role == LinkRole::Controller ? kQsS4RequestLength : kHaltenFrameLength;
    case ProtocolKind::Halten:
      return kHaltenFrameLength;
    case ProtocolKind::QsS4:
      return role == LinkRole::Controller ? kQsS4RequestLength : kQsS4ResponseLength;
    case ProtocolKind::None:
      return 0;
  }
  return 0;
}

std::size_t SentFrameLength(LinkRole role, ProtocolKind protocol) {
  switch (protocol) {
    case ProtocolKind::Halten:
      return kHaltenFrameLength;
    case ProtocolKind::QsS4:
      return role == LinkRole::Controller ? kQsS4ResponseLength : kQsS4RequestLength;
    case ProtocolKind::Test:
    case ProtocolKind::None:
      return 0;
  }
  return 0;
}

}  // namespace scooter
